/*
 * Implements byte streams over a file descriptor and over a growing memory buffer, with shared
 * helpers on top. Read and Write may move fewer bytes than asked and return the count; ReadBuffer
 * and WriteBuffer repeat them until the full count is done or raise. Failures of the system calls
 * become exceptions that carry the reason and the path. Both kinds of stream keep one position,
 * which reads, writes and seeks share.
 */
#include "Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "SysUtils.h"

namespace Vcl {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// The largest single read() or write(): Linux moves at most about 2 GiB per call anyway.
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

}  // namespace

// Finds the size by seeking to the end and then returns to the old position, so the stream must be
// seekable.
std::int64_t TStream::GetSize() {
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

// Raises if the data ends early: for 10 bytes, reads of 6 and 4 succeed, but 6 and then 0 raise,
// with those 6 already consumed.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = Read(p + done, count - done);
    if (n <= 0) throw EReadError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = Write(p + done, count - done);
    // A result of 0 counts as failure too, or the loop would never end.
    if (n <= 0) throw EWriteError("Stream write error");
    done += n;
  }
}

// The high byte selects creation, which empties an existing file; otherwise the low two bits
// select the access, with read-only as the fallback.
TFileStream::TFileStream(const std::string& path, unsigned mode) : path_(path) {
  const bool create = (mode & 0xFF00u) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (mode & 3u) {
      case fmOpenWrite:
        flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
      default:
        flags |= O_RDONLY;
        break;
    }
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    if (create) throw EFCreateError("Cannot create file \"" + path + "\". " + Reason(error));
    throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(error));
  }
  // A directory opens read-only on Linux and fails only at the first read; say so now.
  struct stat st {};
  // A destructor does not run for an object whose constructor throws, so the descriptor is closed
  // here by hand.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns 0 at the end of the file, and possibly less than count before it. A read interrupted by
// a signal is retried.
std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto n = static_cast<std::size_t>(std::min(count, kMaxTransfer));
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    throw EReadError("Stream read error: " + Reason(errno) + " (\"" + path_ + "\")");
  }
}

// Carries on after short writes until count is reached or an error stops it.
std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const auto n = static_cast<std::size_t>(std::min(count - done, kMaxTransfer));
    const ssize_t put = ::write(fd_, p + done, n);
    if (put > 0) {
      done += put;
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // Report what went through; the caller's next call meets the error again and raises it.
    if (done > 0) return done;
    // NOTE: a file over RLIMIT_FSIZE gives EFBIG only when SIGXFSZ is ignored (the host's job).
    const int error = put < 0 ? errno : ENOSPC;
    // A write that returns 0 sets no errno, so it is reported as a full disk.
    throw EWriteError("Stream write error: " + Reason(error) + " (\"" + path_ + "\")");
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0)
    throw EReadError("Stream seek error: " + Reason(errno) + " (\"" + path_ + "\", offset " +
                     std::to_string(offset) + ")");
  return at;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(data_.size());
  // Seek may leave the position beyond the end; this test also keeps the subtraction below from
  // going negative.
  if (count <= 0 || position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Compared by subtraction, because position_ + count could itself overflow.
  if (count > std::numeric_limits<std::int64_t>::max() - position_)
    throw EWriteError("Stream write error: memory stream of " + std::to_string(position_) +
                      " bytes cannot grow by " + std::to_string(count));
  const std::int64_t end = position_ + count;
  try {
    // Grows only when needed and fills any gap with zeros: with size 10 and position 15, writing 5
    // bytes gives size 20 and zeros in bytes 10 to 14.
    if (end > static_cast<std::int64_t>(data_.size())) data_.resize(static_cast<std::size_t>(end));
  } catch (const std::bad_alloc&) {
    throw EWriteError("Stream write error: out of memory for a memory stream of " +
                      std::to_string(end) + " bytes");
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                            : origin == TSeekOrigin::soCurrent
                                ? position_
                                : static_cast<std::int64_t>(data_.size());
  // base is not negative, so a negative offset cannot overflow, while a positive one is checked by
  // subtraction. With 100 bytes, -10 from the end gives 90; positions past the end are allowed.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && offset > std::numeric_limits<std::int64_t>::max() - base))
    throw EReadError("Stream seek error: offset " + std::to_string(offset) +
                     " is outside the memory stream");
  position_ = base + offset;
  return position_;
}

// Reads into a separate buffer and swaps it in at the end, so a failed load leaves the old
// contents and position in place.
void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream file(path, fmOpenRead);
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
