// Vectors of run ends, positions and indices. Their elements are always
// written before they are read, so growing one does not zero the memory
// first: on sequences of millions of runs that zeroing costs as much as the
// algorithm that fills it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velkar {

namespace detail {

// Blocks this large are aligned to 2 MiB and offered to the kernel as huge
// pages: filling hundreds of megabytes of fresh output then takes a few
// hundred page faults instead of tens of thousands.
inline constexpr std::size_t kHugeBlock = std::size_t{4} << 20;
inline constexpr std::size_t kHugeAlign = std::size_t{2} << 20;

inline void* allocate_bytes(std::size_t bytes) {
  if (bytes < kHugeBlock) {
    if (void* p = std::malloc(bytes)) return p;
    throw std::bad_alloc();
  }
  const std::size_t rounded = (bytes + kHugeAlign - 1) / kHugeAlign * kHugeAlign;
  void* p = std::aligned_alloc(kHugeAlign, rounded);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

}  // namespace detail

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(detail::allocate_bytes(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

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

namespace detail {

// Hands the whole pages within [begin, end) back to the kernel, when they
// are at least `least` bytes; they read as zero afterwards.
inline void discard_pages(const void* begin, const void* end, std::uintptr_t least) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  constexpr std::uintptr_t kPage = 4096;
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) / kPage * kPage;
  const auto last = reinterpret_cast<std::uintptr_t>(end) / kPage * kPage;
  if (first < last && last - first >= least) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#endif
}

}  // namespace detail

// Hands the whole pages of the items [first, last), when they span some
// size, back to the kernel; they read as zero afterwards, so only items
// that will not be read again may go. Lets a pass that copies a big block
// elsewhere give up each part as it is copied, rather than hold both
// copies whole.
template <class T>
void release_items(const T* first, const T* last) {
  detail::discard_pages(first, last, 16 * 4096);
}

// Empties a vector and frees its storage, handing its pages back to the
// kernel first: the C library may keep a freed block mapped for reuse
// (below a few megabytes it takes blocks from its heap, and keeps what it
// cannot trim), and work that frees its scratch as it fills its output
// would then hold both at once.
template <class T>
void release(Vector<T>& values) {
  release_items(values.data(), values.data() + values.capacity());
  Vector<T>().swap(values);
}

// The same as release_items, for values[first, last).
template <class T>
void release_range(Vector<T>& values, std::size_t first, std::size_t last) {
  release_items(values.data() + first, values.data() + last);
}

using Ends = Vector<std::int64_t>;
using Indices = Vector<std::uint64_t>;

}  // namespace velkar
