// File streams over the Win32 file calls.

#include <algorithm>

#include "vcl/Streams.h"
#include "vcl/SysUtils.h"

// The system's header last: its macros would rename the library's own declarations.
#include "Win32.h"

namespace Vcl {

namespace {

// The largest single ReadFile or WriteFile.
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

::HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<::HANDLE>(h); }

}  // namespace

TFileStream::TFileStream(const std::string& path, unsigned mode) : path_(path) {
  const bool create = (mode & 0xFF00u) == fmCreate;
  ::DWORD access = GENERIC_READ;
  if (create || (mode & 3u) == fmOpenReadWrite)
    access = GENERIC_READ | GENERIC_WRITE;
  else if ((mode & 3u) == fmOpenWrite)
    access = GENERIC_WRITE;
  // Others may read, write, rename and delete the file meanwhile, as POSIX allows.
  const ::HANDLE h = ::CreateFileA(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const std::string reason = Win32::LastErrorText();
    if (create) throw EFCreateError("Cannot create file \"" + path + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + path + "\". " + reason);
  }
  fd_ = reinterpret_cast<std::intptr_t>(h);
}

TFileStream::~TFileStream() {
  if (fd_ != -1) ::CloseHandle(AsHandle(fd_));
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  ::DWORD got = 0;
  if (!::ReadFile(AsHandle(fd_), buffer, static_cast<::DWORD>(std::min(count, kMaxTransfer)), &got,
                  nullptr))
    throw EReadError("Stream read error: " + Win32::LastErrorText() + " (\"" + path_ + "\")");
  return got;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ::DWORD put = 0;
    const auto n = static_cast<::DWORD>(std::min(count - done, kMaxTransfer));
    if (::WriteFile(AsHandle(fd_), p + done, n, &put, nullptr) && put > 0) {
      done += put;
      continue;
    }
    // Report what went through; the caller's next call meets the error again and raises it.
    if (done > 0) return done;
    throw EWriteError("Stream write error: " + Win32::LastErrorText() + " (\"" + path_ + "\")");
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const ::DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                         : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                            : FILE_END;
  ::LARGE_INTEGER to{}, at{};
  to.QuadPart = offset;
  if (!::SetFilePointerEx(AsHandle(fd_), to, &at, method))
    throw EReadError("Stream seek error: " + Win32::LastErrorText() + " (\"" + path_ +
                     "\", offset " + std::to_string(offset) + ")");
  return at.QuadPart;
}

}  // namespace Vcl
