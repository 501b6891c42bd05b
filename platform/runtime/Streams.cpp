/*
 * Implements the parts of TStream that rest on Read, Write and Seek, and the stream that keeps its
 * bytes in memory. ReadBuffer and WriteBuffer repeat the partial calls until the whole count is
 * done or raise an error. TMemoryStream shares one position between reading and writing, and that
 * position may lie beyond the data until a write fills the gap.
 */
#include "vcl/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vcl/SysUtils.h"

namespace Vcl {

std::int64_t TStream::GetSize() {
  // The size is found by moving to the end, so the old position is saved first and restored after.
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

// Read may deliver less than asked, so it is repeated for the rest. When it raises, the bytes read
// so far are in buffer and the position has moved past them. A count of 0 or less does nothing.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = Read(p + done, count - done);
    if (n <= 0) throw EReadError("Stream read error");
    done += n;
  }
}

// Works like ReadBuffer: after an error, the part already written stays written.
void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = Write(p + done, count - done);
    if (n <= 0) throw EWriteError("Stream write error");
    done += n;
  }
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(data_.size());
  // The position can be past the end after a Seek; returning here keeps size - position_ positive
  // below.
  if (count <= 0 || position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Tests by subtraction, because position_ + count could itself overflow.
  if (count > std::numeric_limits<std::int64_t>::max() - position_)
    throw EWriteError("Stream write error: memory stream of " + std::to_string(position_) +
                      " bytes cannot grow by " + std::to_string(count));
  const std::int64_t end = position_ + count;
  try {
    // resize fills new bytes with zeros. With 6 bytes and position 8, writing 1 byte gives size 9,
    // with zeros at 6 and 7.
    if (end > static_cast<std::int64_t>(data_.size())) data_.resize(static_cast<std::size_t>(end));
  } catch (const std::bad_alloc&) {
    throw EWriteError("Stream write error: out of memory for a memory stream of " +
                      std::to_string(end) + " bytes");
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  // Moves only after the copy, so a failed write leaves the position as it was.
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                            : origin == TSeekOrigin::soCurrent
                                ? position_
                                : static_cast<std::int64_t>(data_.size());
  // The base is never negative, so only a positive offset can overflow, and that is tested by
  // subtraction. Going past the end is allowed and doesn't change the size.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && offset > std::numeric_limits<std::int64_t>::max() - base))
    throw EReadError("Stream seek error: offset " + std::to_string(offset) +
                     " is outside the memory stream");
  position_ = base + offset;
  return position_;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream file(path, fmOpenRead);
  // Collects into a local vector, so an error while opening or reading leaves the stream's old
  // content and position intact.
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::int64_t n = file.Read(chunk, sizeof chunk);
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  data_ = std::move(bytes);
  position_ = 0;
}

}  // namespace Vcl
