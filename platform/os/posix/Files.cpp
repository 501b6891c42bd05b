// Files replaced whole, and the pixel store (in memory or in a file), over the POSIX calls.

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/PixelStore.h"
#include "internal/System.h"
#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

// Mapped blocks from this size on are aligned to 2 MiB.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Blocks from this size on are faulted in at once, on up to kPopulateThreads threads, each taking
// at least kPopulateFrom bytes.
constexpr std::size_t kPopulateFrom = std::size_t{16} << 20;
constexpr unsigned kPopulateThreads = 4;

unsigned UsableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Makes every page of a fresh mapping present and writable, on several threads. On these machines
// a fresh page is slow to come by, and one thread taking the faults of a big block one after the
// other (as the first code to write it would) pays that in full. Measured for a 768 MiB block
// (seconds, median of 3, each after 6 s of rest, on cores of their own while other programs were
// being built on the machine):
//   pages, how                               cold
//   4 KiB, touched by one thread             1.62
//   4 KiB, touched by 4 threads              0.61
//   4 KiB, MADV_POPULATE_WRITE, 1 thread     0.49
//   4 KiB, MADV_POPULATE_WRITE, 4 threads    0.29   <- chosen
//   4 KiB, MADV_POPULATE_WRITE, 8 threads    0.53
//   huge (MADV_HUGEPAGE), touched, 1 thread  0.97
//   huge, MADV_POPULATE_WRITE, 4 threads     0.84
//   huge, MADV_POPULATE_WRITE, 8 threads     0.37
// Huge pages cost more to come by than they save a pass over the block, so none are asked for.
// Without MADV_POPULATE_WRITE (before Linux 5.14) the pages are left to be faulted in on use.
void Populate(std::uint8_t* data, std::size_t length) {
  const unsigned threads = static_cast<unsigned>(
      std::min<std::size_t>({kPopulateThreads, UsableCores(), length / kPopulateFrom}));
  if (threads < 1) return;
  const std::size_t chunk = (length / threads + kHugePage - 1) / kHugePage * kHugePage;
  const auto populate = [=](unsigned t) {
    const std::size_t from = std::min(length, t * chunk);
    const std::size_t to = std::min(length, from + chunk);
    // A failure (no memory now, an old kernel) only leaves the faults to the first write.
    if (to > from) ::madvise(data + from, to - from, MADV_POPULATE_WRITE);
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(populate, t);
    } catch (const std::system_error&) {
      populate(t);  // no thread to be had: this one does that part too
    }
  }
  populate(0);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void ReplaceFileWith(const std::string& path, const std::function<void(TStream&)>& write) {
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
  const bool there = ::stat(target.c_str(), &st) == 0;
  if (there && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A device or a FIFO is written into, as the system's own tools do: renaming a file over it
    // would replace the device itself (as root, /dev/null).
    TFileStream file(target, fmOpenWrite);
    write(file);
    return;
  }
  const bool existed = there && S_ISREG(st.st_mode);
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if ((errno == EEXIST && attempt < 100) || errno == EINTR) continue;
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
  try {
    if (existed) ::chmod(temp.c_str(), st.st_mode & 07777);
    {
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

void TPixelStore::MapFresh(std::size_t size, const std::string& what, bool populate) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = (size + page - 1) / page * page;
  const std::size_t align = length >= kHugePage ? kHugePage : page;
  const std::size_t extra = align > page ? align : 0;
  void* p =
      ::mmap(nullptr, length + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED || length + extra < length)
    throw EOutOfResources("Out of memory for " + what + " (" + std::to_string(size) + " bytes)");
  auto* base = static_cast<std::uint8_t*>(p);
  const auto start = (reinterpret_cast<std::uintptr_t>(base) + align - 1) & ~(align - 1);
  auto* aligned = base + (start - reinterpret_cast<std::uintptr_t>(base));
  if (aligned > base) ::munmap(base, static_cast<std::size_t>(aligned - base));
  const std::size_t tail = static_cast<std::size_t>(base + length + extra - (aligned + length));
  if (tail > 0) ::munmap(aligned + length, tail);
  if (populate) Populate(aligned, length);
  data_ = aligned;
  mapped_ = length;
}

int TPixelStore::InFile(int file, std::span<const std::uint8_t> head, std::size_t size,
                        TPixelStore& store) {
  const std::size_t length = head.size() + size;
  if (length < size || length > static_cast<std::size_t>(std::numeric_limits<off_t>::max()))
    return EFBIG;
  // Every block on the disk first: a write into a mapping that finds the disk full is a SIGBUS.
  // fallocate, not posix_fallocate, which would write the file block by block where the file
  // system cannot allocate ahead.
  if (::fallocate(file, 0, 0, static_cast<off_t>(length)) != 0) {
    const int error = errno;
    ::ftruncate(file, 0);
    return error;
  }
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (p == MAP_FAILED) {
    const int error = errno;
    ::ftruncate(file, 0);
    return error;
  }
  auto* base = static_cast<std::uint8_t*>(p);
  std::memcpy(base, head.data(), head.size());
  Populate(base, length);
  TPixelStore mapped;
  mapped.base_ = base;
  mapped.data_ = base + head.size();
  mapped.size_ = size;
  mapped.mapped_ = length;
  store.Swap(mapped);
  return 0;
}

int TPixelStore::OfFile(std::intptr_t file, std::uint64_t offset, std::size_t size,
                        TPixelStore& store) {
  const auto fd = static_cast<int>(file);
  struct stat st;
  if (size == 0 || ::fstat(fd, &st) != 0) return size == 0 ? EINVAL : errno;
  // Bytes past the file's end would be a SIGBUS, not a short read.
  if (!S_ISREG(st.st_mode) || offset > static_cast<std::uint64_t>(st.st_size) ||
      size > static_cast<std::uint64_t>(st.st_size) - offset) {
    return EINVAL;
  }
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset / page * page;
  const std::size_t length = static_cast<std::size_t>(offset - start) + size;
  void* p =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, static_cast<off_t>(start));
  if (p == MAP_FAILED) return errno;
  TPixelStore mapped;
  mapped.base_ = static_cast<std::uint8_t*>(p);
  mapped.data_ = mapped.base_ + (offset - start);
  mapped.size_ = size;
  mapped.mapped_ = length;
  store.Swap(mapped);
  return 0;
}

void TPixelStore::Unmap() noexcept { ::munmap(base_ != nullptr ? base_ : data_, mapped_); }

}  // namespace Vcl
