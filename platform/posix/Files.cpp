// Files replaced whole, and the pixel store, over the POSIX calls.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BmpCodec.h"
#include "SysUtils.h"
#include "System.h"

namespace Vcl {

namespace {

// Blocks from this size on come from mmap; from kHugePage on they are aligned for huge pages.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

// The new content goes into a temporary file beside the target, which is then renamed over it.
// Both lie in the same folder because a rename cannot cross file systems. Others who open the
// target see the old content or the new, never a half-written file, and if write throws, the old
// file is left as it was.
void ReplaceFileWith(const std::string& path, const std::function<void(TStream&)>& write) {
  // Together with the process id it keeps the temporary names of parallel calls apart, in this
  // process and between processes.
  static std::atomic<unsigned> counter{0};
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Write where the link points, keeping the link.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  // This fills st again, now for the final target, and its mode is used below for the new file.
  const bool existed = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_EXCL makes the call fail on a name that is already there, so a stranger's file is not
    // overwritten.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    // A taken name is tried again with the next counter value, at most 100 times; an interrupted
    // call is simply repeated.
    if ((errno == EEXIST && attempt < 100) || errno == EINTR) continue;
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
  try {
    // The mask drops the file type and keeps the permissions together with the setuid, setgid and
    // sticky bits.
    if (existed) ::chmod(temp.c_str(), st.st_mode & 07777);
    {
      // The inner scope ends the stream before the rename puts the file in place.
      TFileStream file(temp, fmOpenWrite);
      write(file);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0)
      throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

// The memory starts out zeroed on both paths: calloc clears it, and anonymous mappings come
// zero-filled. A size of 0 allocates nothing.
TPixelStore::TPixelStore(std::size_t size, const std::string& what) {
  if (size == 0) return;
  if (size < kMapFrom) {
    data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (data_ == nullptr)
      throw EOutOfResources("Out of memory for " + what + " (" + std::to_string(size) + " bytes)");
    size_ = size;
    return;
  }
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with pages of 4096 bytes, 1050000 bytes become 257 pages, or 1052672
  // bytes.
  const std::size_t length = (size + page - 1) / page * page;
  const std::size_t align = length >= kHugePage ? kHugePage : page;
  // mmap promises page alignment alone. Asking for one alignment unit more leaves room for an
  // aligned start inside the block, and the surplus is cut off below.
  const std::size_t extra = align > page ? align : 0;
  void* p =
      ::mmap(nullptr, length + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED || length + extra < length)
    throw EOutOfResources("Out of memory for " + what + " (" + std::to_string(size) + " bytes)");
  auto* base = static_cast<std::uint8_t*>(p);
  // Rounds up to the next multiple of align, which must be a power of two. With 2 MiB alignment, a
  // base 1 MiB past a boundary moves up by 1 MiB; that head is unmapped, and so is the remaining 1
  // MiB at the tail.
  const auto start = (reinterpret_cast<std::uintptr_t>(base) + align - 1) & ~(align - 1);
  auto* aligned = reinterpret_cast<std::uint8_t*>(start);
  if (aligned > base) ::munmap(base, static_cast<std::size_t>(aligned - base));
  const std::size_t tail = static_cast<std::size_t>(base + length + extra - (aligned + length));
  if (tail > 0) ::munmap(aligned + length, tail);
  if (align == kHugePage) ::madvise(aligned, length, MADV_HUGEPAGE);  // a hint; failure is fine
  data_ = aligned;
  size_ = size;
  mapped_ = length;
}

TPixelStore::~TPixelStore() {
  // A nonzero mapped_ marks a block from mmap, and it holds the rounded length that was kept, not
  // the size asked for.
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
  } else {
    std::free(data_);
  }
}

}  // namespace Vcl
