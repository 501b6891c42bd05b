// File streams over the POSIX file calls.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vcl/Streams.h"
#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// The largest single read() or write(): Linux moves at most about 2 GiB per call anyway.
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

}  // namespace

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
    const int error = errno;
    if (create) throw EFCreateError("Cannot create file \"" + path + "\". " + Reason(error));
    throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(error));
  }
  // A directory opens read-only on Linux and fails only at the first read; say so now.
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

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

}  // namespace Vcl
