#pragma once
// Inside formats/ only: the one bounded cursor that every hand parser of a picture file reads
// with (PNG chunks, JPEG markers, TIFF and EXIF structures, the BMP header, the zlib frame). Every
// read names its field and is checked against the end first; a read that does not fit raises
// EFieldPastEnd, which names the format, the field and the offset. Little- or big-endian, as the
// format is; a TIFF structure says which in its first bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vcl/SysUtils.h"

namespace Tintsep::Detail {

enum class TByteOrder { Little, Big };

// A field that does not fit in the bytes there are: a cut or damaged file.
class EFieldPastEnd : public Vcl::EReadError {
 public:
  using Vcl::EReadError::EReadError;
};

class TByteCursor {
 public:
  // Reads bytes, which must outlive the cursor, of format (for messages: "PNG").
  TByteCursor(std::span<const std::uint8_t> bytes, const char* format, TByteOrder order)
      : bytes_(bytes), format_(format), order_(order) {}

  std::size_t Position() const { return at_; }
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Remaining() const { return bytes_.size() - at_; }
  void SetOrder(TByteOrder order) { order_ = order; }

  // Moves to offset, which may be the end.
  void Seek(std::size_t offset, const char* field) {
    if (offset > bytes_.size()) Fail(offset, field, 0);
    at_ = offset;
  }
  void Need(std::size_t n, const char* field) const { NeedAt(at_, n, field); }
  void Skip(std::size_t n, const char* field) {
    Need(n, field);
    at_ += n;
  }

  std::uint8_t U8(const char* field) { return static_cast<std::uint8_t>(Next(1, field)); }
  std::uint16_t U16(const char* field) { return static_cast<std::uint16_t>(Next(2, field)); }
  std::uint32_t U32(const char* field) { return static_cast<std::uint32_t>(Next(4, field)); }
  std::uint64_t U64(const char* field) { return Next(8, field); }
  std::int32_t I32(const char* field) { return static_cast<std::int32_t>(U32(field)); }
  std::span<const std::uint8_t> Bytes(std::size_t n, const char* field) {
    const std::span<const std::uint8_t> view = BytesAt(at_, n, field);
    at_ += n;
    return view;
  }
  std::string_view Text(std::size_t n, const char* field) {
    const std::span<const std::uint8_t> view = Bytes(n, field);
    return {reinterpret_cast<const char*>(view.data()), view.size()};
  }

  // Reads at an offset of its own, leaving the position where it is: for tables found by offset.
  std::uint16_t U16At(std::size_t offset, const char* field) const {
    return static_cast<std::uint16_t>(ValueAt(offset, 2, field));
  }
  std::uint32_t U32At(std::size_t offset, const char* field) const {
    return static_cast<std::uint32_t>(ValueAt(offset, 4, field));
  }
  std::uint64_t U64At(std::size_t offset, const char* field) const {
    return ValueAt(offset, 8, field);
  }
  std::span<const std::uint8_t> BytesAt(std::size_t offset, std::size_t n,
                                        const char* field) const {
    NeedAt(offset, n, field);
    return bytes_.subspan(offset, n);
  }

 private:
  void NeedAt(std::size_t offset, std::size_t n, const char* field) const {
    if (offset > bytes_.size() || bytes_.size() - offset < n) Fail(offset, field, n);
  }
  std::uint64_t ValueAt(std::size_t offset, std::size_t n, const char* field) const {
    NeedAt(offset, n, field);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      v = v << 8 | bytes_[offset + (order_ == TByteOrder::Big ? i : n - 1 - i)];
    }
    return v;
  }
  std::uint64_t Next(std::size_t n, const char* field) {
    const std::uint64_t v = ValueAt(at_, n, field);
    at_ += n;
    return v;
  }
  [[noreturn]] void Fail(std::size_t offset, const char* field, std::size_t wanted) const {
    throw EFieldPastEnd(std::string(format_) + ": " + field + " at offset " +
                        std::to_string(offset) + " (" + std::to_string(wanted) +
                        " bytes) is past the end of " + std::to_string(bytes_.size()) + " bytes");
  }

  std::span<const std::uint8_t> bytes_;
  const char* format_;
  TByteOrder order_;
  std::size_t at_ = 0;
};

}  // namespace Tintsep::Detail
