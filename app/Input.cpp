#include "Input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Interrupt.h"
#include "Output.h"

namespace Tintsep {

namespace {

// A picture file read through the descriptor it was checked on. A stop request ends the reading.
class TInputStream : public Vcl::TStream {
 public:
  explicit TInputStream(int fd) : fd_(fd) {}
  ~TInputStream() override { close(fd_); }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    CheckInterrupted();
    for (;;) {
      const ssize_t n = read(fd_, buffer, static_cast<std::size_t>(count));
      if (n >= 0) return n;
      if (errno != EINTR) throw Vcl::EReadError("Stream read error: " + ErrnoText(errno));
    }
  }
  std::int64_t Write(const void*, std::int64_t) override {
    throw Vcl::EWriteError("Stream write error: the input is read-only");
  }
  std::int64_t Seek(std::int64_t offset, Vcl::TSeekOrigin origin) override {
    const int whence = origin == Vcl::TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == Vcl::TSeekOrigin::soCurrent ? SEEK_CUR
                                                               : SEEK_END;
    const off_t at = lseek(fd_, offset, whence);
    if (at < 0) throw Vcl::EReadError("Stream seek error: " + ErrnoText(errno));
    return at;
  }
  std::intptr_t GetFileHandle() override { return fd_; }
  std::int64_t GetSize() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) throw Vcl::EReadError("Stream read error: " + ErrnoText(errno));
    return st.st_size;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Vcl::TStream> OpenInput(const std::string& path) {
  // Looked at before opening, so that no device is opened at all (some act on being opened); and
  // again on the descriptor, since the name may have been replaced in between.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw EInputError("is a folder, not a picture file");
    if (!S_ISREG(st.st_mode)) throw EInputError("not a regular file");
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) throw EInputError("no such file");
    if (error == EISDIR) throw EInputError("is a folder, not a picture file");
    if (error == ENXIO) throw EInputError("not a regular file");  // a socket
    throw EInputError("unreadable: " + ErrnoText(error));
  }
  auto stream = std::make_unique<TInputStream>(fd);
  if (fstat(fd, &st) != 0) throw EInputError("unreadable: " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) throw EInputError("is a folder, not a picture file");
  if (!S_ISREG(st.st_mode)) throw EInputError("not a regular file");
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Sizes in /proc and the like say 0 for files that do hold bytes: ask the file itself, without
  // moving the position.
  char byte;
  ssize_t n;
  while ((n = pread(fd, &byte, 1, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) throw EInputError("unreadable: " + ErrnoText(errno));
  if (n == 0) throw EInputError("not a picture (empty file)");
  return stream;
}

}  // namespace Tintsep
