// Vectors of run ends, positions and indices. Their elements are always
// written before they are read, so growing one does not zero the memory
// first: on sequences of millions of runs that zeroing costs as much as the
// algorithm that fills it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velkar {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using Vector = std::vector<T, DefaultInitAllocator<T>>;

using Ends = Vector<std::int64_t>;
using Indices = Vector<std::uint64_t>;

}  // namespace velkar
