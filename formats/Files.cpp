// Files read whole by the tool and the formats alike (colour profiles, scripts), within a bound.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Formats.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

std::vector<std::uint8_t> ReadRegularFile(const std::string& path, std::uint64_t limit,
                                          const TFileRefused& refused) {
  const auto refuse = [&](TFileRefusal why, int error = 0) {
    refused(why, error);
    throw Vcl::EFOpenError(path + ": cannot be read");  // for a caller that did not raise
  };
  // Looked at before opening, as some devices act on being opened; O_NONBLOCK: opening a FIFO
  // would otherwise wait for a writer.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    refuse(S_ISDIR(st.st_mode) ? TFileRefusal::Folder : TFileRefusal::NotRegular);
  struct TDescriptor {
    int Fd;
    ~TDescriptor() {
      if (Fd >= 0) close(Fd);
    }
  } const file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.Fd < 0) {
    const int error = errno;
    refuse(error == ENOENT   ? TFileRefusal::Missing
           : error == EISDIR ? TFileRefusal::Folder
           : error == ENXIO  ? TFileRefusal::NotRegular
                             : TFileRefusal::Unreadable,
           error);
  }
  // Again on the descriptor: the name may have been replaced in between.
  if (fstat(file.Fd, &st) != 0) refuse(TFileRefusal::Unreadable, errno);
  if (!S_ISREG(st.st_mode)) refuse(TFileRefusal::NotRegular);
  if (static_cast<std::uint64_t>(st.st_size) > limit) refuse(TFileRefusal::TooBig);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
  // Up to one byte past the bound, whatever the size said.
  for (;;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + std::min<std::uint64_t>(64u << 10, limit + 1 - had));
    const ssize_t n = read(file.Fd, bytes.data() + had, bytes.size() - had);
    if (n < 0 && errno == EINTR) {
      bytes.resize(had);
      continue;
    }
    if (n < 0) refuse(TFileRefusal::Unreadable, errno);
    bytes.resize(had + static_cast<std::size_t>(n));
    if (bytes.size() > limit) refuse(TFileRefusal::TooBig);
    if (n == 0) return bytes;
  }
}

}  // namespace Tintsep
