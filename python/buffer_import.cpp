#include "python/buffer_import.hpp"
#include "python/unlocked.hpp"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkar_py {

namespace {

// An Arrow buffer over memory a Python object exports. The last reference may
// drop on any thread, so the release takes the interpreter lock.
class PyBufferView : public arrow::Buffer {
 public:
  explicit PyBufferView(Py_buffer view)
      : arrow::Buffer(static_cast<const std::uint8_t*>(view.buf), view.len), view_(view) {}

  ~PyBufferView() override {
    if (!interpreter_running()) return;
    PyGILState_STATE state = PyGILState_Ensure();
    PyBuffer_Release(&view_);
    PyGILState_Release(state);
  }

 private:
  Py_buffer view_;
};

// Releases the view on every exit path unless it was handed over.
struct ViewGuard {
  Py_buffer* view;
  ~ViewGuard() {
    if (view) PyBuffer_Release(view);
  }
};

enum class Kind { Signed, Unsigned, Float, Bool, Text };

struct ElementFormat {
  Kind kind;
  bool big_endian;
};

// Parses a struct-module format of one element: an optional byte-order
// prefix and one type character, or a count and 'w' (fixed-width UCS-4
// text, as numpy exports str arrays). The width comes from the itemsize.
std::optional<ElementFormat> parse_format(const char* format) {
  if (!format) return ElementFormat{Kind::Unsigned, false};  // plain bytes
  bool big_endian = false;
  if (*format == '@' || *format == '=' || *format == '<') {
    ++format;
  } else if (*format == '>' || *format == '!') {
    big_endian = true;
    ++format;
  }
  const char* code = format;
  while (*code >= '0' && *code <= '9') ++code;
  if (code[0] == 'w' && code[1] == '\0') return ElementFormat{Kind::Text, big_endian};
  if (format[0] == '\0' || format[1] != '\0') return std::nullopt;
  switch (format[0]) {
    case 'b':
    case 'h':
    case 'i':
    case 'l':
    case 'q':
    case 'n': return ElementFormat{Kind::Signed, big_endian};
    case 'B':
    case 'H':
    case 'I':
    case 'L':
    case 'Q':
    case 'N': return ElementFormat{Kind::Unsigned, big_endian};
    case 'e':
    case 'f':
    case 'd': return ElementFormat{Kind::Float, big_endian};
    case '?': return ElementFormat{Kind::Bool, big_endian};
    default: return std::nullopt;
  }
}

std::shared_ptr<arrow::DataType> arrow_type(Kind kind, Py_ssize_t width) {
  switch (kind) {
    case Kind::Signed:
      switch (width) {
        case 1: return arrow::int8();
        case 2: return arrow::int16();
        case 4: return arrow::int32();
        case 8: return arrow::int64();
      }
      break;
    case Kind::Unsigned:
      switch (width) {
        case 1: return arrow::uint8();
        case 2: return arrow::uint16();
        case 4: return arrow::uint32();
        case 8: return arrow::uint64();
      }
      break;
    case Kind::Float:
      switch (width) {
        case 2: return arrow::float16();
        case 4: return arrow::float32();
        case 8: return arrow::float64();
      }
      break;
    case Kind::Bool:
      if (width == 1) return arrow::boolean();
      break;
    case Kind::Text:
      if (width % 4 == 0) return arrow::utf8();
      break;
  }
  return nullptr;
}

// Copies a strided and/or byte-swapped buffer into contiguous native order.
std::shared_ptr<arrow::Buffer> gather(const Py_buffer& view, Py_ssize_t n, bool swap) {
  const Py_ssize_t width = view.itemsize;
  auto result = arrow::AllocateBuffer(n * width);
  if (!result.ok()) throw std::bad_alloc();
  std::shared_ptr<arrow::Buffer> out = std::move(result).MoveValueUnsafe();
  auto* dst = out->mutable_data();
  const auto* src = static_cast<const std::uint8_t*>(view.buf);
  const Py_ssize_t stride = view.strides ? view.strides[0] : width;
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::memcpy(dst + i * width, src + i * stride, width);
    if (swap) std::reverse(dst + i * width, dst + (i + 1) * width);
  }
  return out;
}

std::shared_ptr<arrow::Buffer> pack_bools(const Py_buffer& view, Py_ssize_t n) {
  auto result = arrow::AllocateEmptyBitmap(n);
  if (!result.ok()) throw std::bad_alloc();
  std::shared_ptr<arrow::Buffer> out = std::move(result).MoveValueUnsafe();
  const auto* src = static_cast<const std::uint8_t*>(view.buf);
  const Py_ssize_t stride = view.strides ? view.strides[0] : 1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (src[i * stride]) arrow::bit_util::SetBit(out->mutable_data(), i);
  }
  return out;
}

// Writes `code` as UTF-8 at `out` (room for 4 bytes) and returns the end.
char* put_utf8(char* out, std::uint32_t code) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
    return out;
  }
  // Surrogates and values past the last code point cannot be encoded.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  *out++ = static_cast<char>(0x80 | (code & 0x3F));
  return out;
}

// Fixed-width UCS-4 text as UTF-8 strings; trailing NUL characters are
// padding, as in numpy, and are dropped. The offsets and bytes are written
// directly: a builder call per string costs more than the encoding.
std::shared_ptr<arrow::Array> utf8_from_ucs4(const Py_buffer& view, Py_ssize_t n, bool swap) {
  const Py_ssize_t chars = view.itemsize / 4;
  const Py_ssize_t stride = view.strides ? view.strides[0] : view.itemsize;
  const auto* base = static_cast<const std::uint8_t*>(view.buf);
  std::vector<std::int32_t> offsets(static_cast<std::size_t>(n) + 1, 0);
  // Sized for ASCII and grown when a string needs more.
  std::string bytes(static_cast<std::size_t>(n * chars), '\0');
  std::size_t size = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const std::uint8_t* item = base + i * stride;
    auto code_at = [&](Py_ssize_t c) {
      std::uint32_t code;
      std::memcpy(&code, item + 4 * c, 4);
      return swap ? std::byteswap(code) : code;
    };
    Py_ssize_t used = chars;
    while (used > 0 && code_at(used - 1) == 0) --used;
    const std::size_t most = size + 4 * static_cast<std::size_t>(used);
    if (most > bytes.size()) bytes.resize(std::max(most, 2 * bytes.size()));
    char* out = bytes.data() + size;
    for (Py_ssize_t c = 0; c < used; ++c) out = put_utf8(out, code_at(c));
    size = static_cast<std::size_t>(out - bytes.data());
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw std::length_error("text of more than 2 GiB does not fit a Utf8 array");
    }
    offsets[static_cast<std::size_t>(i) + 1] = static_cast<std::int32_t>(size);
  }
  bytes.resize(size);
  std::shared_ptr<arrow::Buffer> data = arrow::Buffer::FromString(std::move(bytes));
  auto offset_buffer = arrow::Buffer::FromVector(std::move(offsets));
  return std::make_shared<arrow::StringArray>(n, std::move(offset_buffer), std::move(data));
}

}  // namespace

std::shared_ptr<arrow::Array> import_buffer(nb::handle obj) {
  if (!PyObject_CheckBuffer(obj.ptr())) return nullptr;
  Py_buffer view;
  if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return nullptr;
  }
  ViewGuard guard{&view};
  if (view.ndim != 1) return nullptr;
  const auto format = parse_format(view.format);
  if (!format) return nullptr;
  auto type = arrow_type(format->kind, view.itemsize);
  if (!type) return nullptr;

  const Py_ssize_t n = view.shape ? view.shape[0] : view.len / view.itemsize;
  const bool swap = format->big_endian != (std::endian::native == std::endian::big) && view.itemsize > 1;
  if (format->kind == Kind::Text) return utf8_from_ucs4(view, n, swap);
  if (format->kind == Kind::Bool) {
    return arrow::MakeArray(arrow::ArrayData::Make(type, n, {nullptr, pack_bools(view, n)}, 0));
  }
  const bool contiguous = !view.strides || view.strides[0] == view.itemsize;
  // Arrow reads values through typed pointers, so an unaligned buffer (a
  // numpy view at an odd byte offset) is copied like a strided one.
  const bool aligned = reinterpret_cast<std::uintptr_t>(view.buf) % static_cast<std::uintptr_t>(view.itemsize) == 0;
  std::shared_ptr<arrow::Buffer> data;
  if (contiguous && aligned && !swap) {
    data = std::make_shared<PyBufferView>(view);
    guard.view = nullptr;  // now owned by the Arrow buffer
  } else {
    data = gather(view, n, swap);
  }
  return arrow::MakeArray(arrow::ArrayData::Make(type, n, {nullptr, std::move(data)}, 0));
}

std::shared_ptr<arrow::Buffer> borrow_buffer(nb::handle obj) {
  Py_buffer view;
  if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_SIMPLE) != 0) throw nb::python_error();
  return std::make_shared<PyBufferView>(view);
}

}  // namespace velkar_py
