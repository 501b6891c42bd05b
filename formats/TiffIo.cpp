// TIFF: libtiff over a TStream, for the reader and the writer.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internal/Tiff.h"
#include "vcl/SysUtils.h"

namespace Tintsep::Detail {

namespace {

// An exception must not unwind through libtiff's C code, so the callbacks that use the stream
// catch it, keep the first one in io->StreamError and return a failure value; FailRead or
// FailWrite rethrows it later.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* io = static_cast<TTiffIo*>(handle);
  try {
    const std::int64_t got = io->Stream->Read(buffer, size);
    // Sticks once set: a single short read, say 100 bytes of 4096, is enough for FailRead to
    // report truncation.
    io->ShortRead |= got < size;
    return static_cast<tmsize_t>(got);
  } catch (...) {
    if (!io->StreamError) io->StreamError = std::current_exception();
    return -1;
  }
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* io = static_cast<TTiffIo*>(handle);
  try {
    io->Stream->WriteBuffer(buffer, size);
    return size;
  } catch (...) {
    if (!io->StreamError) io->StreamError = std::current_exception();
    return -1;
  }
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* io = static_cast<TTiffIo*>(handle);
  const Vcl::TSeekOrigin origin = whence == SEEK_SET   ? Vcl::TSeekOrigin::soBeginning
                                  : whence == SEEK_CUR ? Vcl::TSeekOrigin::soCurrent
                                                       : Vcl::TSeekOrigin::soEnd;
  try {
    // A backward offset arrives as a huge unsigned number; the cast makes it negative again, so
    // 2^64 - 16 is -16.
    const std::int64_t at = io->Stream->Seek(static_cast<std::int64_t>(offset), origin);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
  } catch (...) {
    if (!io->StreamError) io->StreamError = std::current_exception();
    return static_cast<toff_t>(-1);
  }
}

// Leaves the stream alone, since it is only borrowed and may be gone when a handle kept between
// loads is closed.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
  auto* io = static_cast<TTiffIo*>(handle);
  try {
    return static_cast<toff_t>(io->Stream->GetSize());
  } catch (...) {
    if (!io->StreamError) io->StreamError = std::current_exception();
    return 0;
  }
}

// 0 says mapping is not available, so libtiff reads through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int ErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* io = static_cast<TTiffIo*>(user);
  // Only the first message is kept, so a later one cannot hide it; text over 511 characters is
  // cut.
  if (io->Message.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // libtiff starts many messages with the name it was given, "TIFF", which the caller's
    // "TIFF: " already says.
    io->Message = std::strncmp(text, "TIFF: ", 6) == 0 ? text + 6 : text;
    (void)module;
  }
  return 1;  // handled: nothing reaches the global handlers or stderr
}

int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

// io must stay at one address while the handle lives, because the callbacks and message handlers
// keep its pointer. The options may go on return, as libtiff copies what it needs.
TTiffPtr Open(TTiffIo& io, const char* mode) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                       TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorHandler, &io);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningHandler, &io);
  return TTiffPtr(TIFFClientOpenExt("TIFF", mode, &io, ReadProc, WriteProc, SeekProc, CloseProc,
                                    SizeProc, MapProc, UnmapProc, options.get()));
}

[[noreturn]] void FailRead(const TTiffIo& io, const std::string& what) {
  // Comes first, as a stream failure may be what made libtiff complain; the exception keeps its
  // own type.
  if (io.StreamError) std::rethrow_exception(io.StreamError);
  // libtiff reads only what its offsets and counts promise: a short read means a cut file.
  if (io.ShortRead) throw Vcl::EInvalidGraphic("TIFF: the file is truncated");
  if (what.empty()) throw Vcl::EInvalidGraphic("TIFF: " + io.Message);
  throw Vcl::EInvalidGraphic("TIFF: " + what + (io.Message.empty() ? "" : ": " + io.Message));
}

// fallback is used only when there is neither a stream exception nor a message from libtiff.
[[noreturn]] void FailWrite(const TTiffIo& io, const std::string& fallback) {
  if (io.StreamError) std::rethrow_exception(io.StreamError);
  throw Vcl::EWriteError("TIFF: " + (io.Message.empty() ? fallback : io.Message));
}

}  // namespace Tintsep::Detail
