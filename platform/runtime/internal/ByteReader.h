#pragma once
// Inside the library only: the one bounded little-endian cursor that every parser of a binary
// format reads with. Every read names its field and is checked against the end first; a read
// that does not fit goes to the parser's own failure, which raises in its format's words.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "vcl/SysUtils.h"

namespace Vcl {

class TByteReader {
 public:
  // Raises for a read of wanted bytes of field at offset, where only left bytes remain.
  using TFail = std::function<void(std::size_t offset, const char* field, std::size_t wanted,
                                   std::size_t left)>;

  TByteReader(std::span<const std::uint8_t> bytes, TFail fail)
      : bytes_(bytes), fail_(std::move(fail)) {}

  std::size_t Position() const { return at_; }
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Remaining() const { return bytes_.size() - at_; }
  std::span<const std::uint8_t> Data() const { return bytes_; }

  // Moves to offset, which may be the end.
  void Seek(std::size_t offset, const char* field) {
    if (offset > bytes_.size()) Fail(offset, field, 0, 0);
    at_ = offset;
  }
  void Need(std::size_t n, const char* field) const {
    if (Remaining() < n) Fail(at_, field, n, Remaining());
  }
  void Skip(std::size_t n, const char* field) {
    Need(n, field);
    at_ += n;
  }

  // Returns the next byte without moving past it.
  std::uint8_t Peek(const char* field) const {
    Need(1, field);
    return bytes_[at_];
  }
  std::uint8_t U8(const char* field) {
    Need(1, field);
    return bytes_[at_++];
  }
  std::uint16_t U16(const char* field) { return static_cast<std::uint16_t>(Little(2, field)); }
  std::uint32_t U32(const char* field) { return static_cast<std::uint32_t>(Little(4, field)); }
  std::int32_t I32(const char* field) { return static_cast<std::int32_t>(U32(field)); }
  // An n-byte little-endian unsigned value, n at most 8.
  std::uint64_t Little(int n, const char* field) {
    Need(static_cast<std::size_t>(n), field);
    const std::uint64_t v = LittleAt(at_, n);
    at_ += static_cast<std::size_t>(n);
    return v;
  }
  std::span<const std::uint8_t> Bytes(std::size_t n, const char* field) {
    Need(n, field);
    const std::span<const std::uint8_t> view = bytes_.subspan(at_, n);
    at_ += n;
    return view;
  }
  std::string Text(std::size_t n, const char* field) {
    const std::span<const std::uint8_t> view = Bytes(n, field);
    return std::string(reinterpret_cast<const char*>(view.data()), view.size());
  }

  // Reads at an offset of its own, leaving the position where it is: for tables found by offset.
  std::uint16_t U16At(std::size_t offset, const char* field) const {
    NeedAt(offset, 2, field);
    return static_cast<std::uint16_t>(LittleAt(offset, 2));
  }
  std::uint32_t U32At(std::size_t offset, const char* field) const {
    NeedAt(offset, 4, field);
    return static_cast<std::uint32_t>(LittleAt(offset, 4));
  }

 private:
  void NeedAt(std::size_t offset, std::size_t n, const char* field) const {
    if (offset > bytes_.size() || bytes_.size() - offset < n)
      Fail(offset, field, n, offset > bytes_.size() ? 0 : bytes_.size() - offset);
  }
  std::uint64_t LittleAt(std::size_t offset, int n) const {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes_[offset + static_cast<std::size_t>(i)];
    return v;
  }
  [[noreturn]] void Fail(std::size_t offset, const char* field, std::size_t wanted,
                         std::size_t left) const {
    fail_(offset, field, wanted, left);
    // A failure that does not raise is the parser's fault; stop all the same.
    throw EReadError(std::string(field) + " at offset " + std::to_string(offset) +
                     " does not fit in " + std::to_string(bytes_.size()) + " bytes");
  }

  std::span<const std::uint8_t> bytes_;
  TFail fail_;
  std::size_t at_ = 0;
};

}  // namespace Vcl
