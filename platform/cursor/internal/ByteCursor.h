#pragma once
// Inside the library and the formats only: the one bounded cursor that every hand parser of a
// binary format reads with (the stand-in's packages, resources, forms and BMP; the formats' PNG
// chunks, JPEG markers, TIFF and EXIF structures, ICC tables). Every read names its field and is
// checked against the end first. A read that does not fit goes to the parser's own failure, which
// raises in its format's words; or, for a cursor made with a format's name, raises
// EFieldPastEnd, which names the format, the field and the offset. Little- or big-endian, as the
// format is; a TIFF structure says which in its first bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vcl/SysUtils.h"

namespace Vcl {

enum class TByteOrder { Little, Big };

// A field that does not fit in the bytes there are: a cut or damaged file.
class EFieldPastEnd : public EReadError {
 public:
  using EReadError::EReadError;
};

class TByteCursor {
 public:
  // Raises for a read of wanted bytes of field at offset, where only left bytes remain.
  using TFail = std::function<void(std::size_t offset, const char* field, std::size_t wanted,
                                   std::size_t left)>;

  // Reads bytes, which must outlive the cursor; a read that does not fit goes to fail.
  TByteCursor(std::span<const std::uint8_t> bytes, TFail fail,
              TByteOrder order = TByteOrder::Little)
      : bytes_(bytes), fail_(std::move(fail)), order_(order) {}
  // Reads bytes, which must outlive the cursor, of format (for messages: "PNG").
  TByteCursor(std::span<const std::uint8_t> bytes, const char* format, TByteOrder order)
      : bytes_(bytes), format_(format), order_(order) {}

  std::size_t Position() const { return at_; }
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Remaining() const { return bytes_.size() - at_; }
  std::span<const std::uint8_t> Data() const { return bytes_; }
  void SetOrder(TByteOrder order) { order_ = order; }

  // Moves to offset, which may be the end.
  void Seek(std::size_t offset, const char* field) {
    if (offset > bytes_.size()) Fail(offset, field, 0, 0);
    at_ = offset;
  }
  void Need(std::size_t n, const char* field) const { NeedAt(at_, n, field); }
  void Skip(std::size_t n, const char* field) {
    Need(n, field);
    at_ += n;
  }

  // Returns the next byte without moving past it.
  std::uint8_t Peek(const char* field) const { return U8At(at_, field); }
  std::uint8_t U8(const char* field) { return static_cast<std::uint8_t>(Next(1, field)); }
  std::uint16_t U16(const char* field) { return static_cast<std::uint16_t>(Next(2, field)); }
  std::uint32_t U32(const char* field) { return static_cast<std::uint32_t>(Next(4, field)); }
  std::uint64_t U64(const char* field) { return Next(8, field); }
  std::int32_t I32(const char* field) { return static_cast<std::int32_t>(U32(field)); }
  // An n-byte little-endian unsigned value whatever the order, n at most 8.
  std::uint64_t Little(int n, const char* field) {
    const std::size_t size = static_cast<std::size_t>(n);
    NeedAt(at_, size, field);
    const std::uint64_t v = ValueAt(at_, size, TByteOrder::Little);
    at_ += size;
    return v;
  }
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
  std::uint8_t U8At(std::size_t offset, const char* field) const {
    return static_cast<std::uint8_t>(CheckedAt(offset, 1, field));
  }
  std::uint16_t U16At(std::size_t offset, const char* field) const {
    return static_cast<std::uint16_t>(CheckedAt(offset, 2, field));
  }
  std::uint32_t U32At(std::size_t offset, const char* field) const {
    return static_cast<std::uint32_t>(CheckedAt(offset, 4, field));
  }
  std::uint64_t U64At(std::size_t offset, const char* field) const {
    return CheckedAt(offset, 8, field);
  }
  std::span<const std::uint8_t> BytesAt(std::size_t offset, std::size_t n,
                                        const char* field) const {
    NeedAt(offset, n, field);
    return bytes_.subspan(offset, n);
  }

 private:
  void NeedAt(std::size_t offset, std::size_t n, const char* field) const {
    if (offset > bytes_.size() || bytes_.size() - offset < n)
      Fail(offset, field, n, offset > bytes_.size() ? 0 : bytes_.size() - offset);
  }
  std::uint64_t ValueAt(std::size_t offset, std::size_t n, TByteOrder order) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v = v << 8 | bytes_[offset + (order == TByteOrder::Big ? i : n - 1 - i)];
    return v;
  }
  std::uint64_t CheckedAt(std::size_t offset, std::size_t n, const char* field) const {
    NeedAt(offset, n, field);
    return ValueAt(offset, n, order_);
  }
  std::uint64_t Next(std::size_t n, const char* field) {
    const std::uint64_t v = CheckedAt(at_, n, field);
    at_ += n;
    return v;
  }
  [[noreturn]] void Fail(std::size_t offset, const char* field, std::size_t wanted,
                         std::size_t left) const {
    if (format_ != nullptr) {
      throw EFieldPastEnd(std::string(format_) + ": " + field + " at offset " +
                          std::to_string(offset) + " (" + std::to_string(wanted) +
                          " bytes) is past the end of " + std::to_string(bytes_.size()) + " bytes");
    }
    fail_(offset, field, wanted, left);
    // A failure that does not raise is the parser's fault; stop all the same.
    throw EReadError(std::string(field) + " at offset " + std::to_string(offset) +
                     " does not fit in " + std::to_string(bytes_.size()) + " bytes");
  }

  std::span<const std::uint8_t> bytes_;
  TFail fail_;
  const char* format_ = nullptr;
  TByteOrder order_;
  std::size_t at_ = 0;
};

}  // namespace Vcl
