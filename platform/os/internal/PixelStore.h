#pragma once
// Inside the library only: zero-filled pixel memory. Small blocks come from the C heap; the rest
// is what differs between systems (posix/Files.cpp, win32/Files.cpp).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace Vcl {

// Zero-filled pixel memory. Large blocks come straight from mmap, so a fresh bitmap costs neither a
// copy nor a memset; on POSIX, blocks of 16 MiB and more are faulted in at once on several threads.
class TPixelStore {
 public:
  TPixelStore() = default;
  // Allocates size bytes, all 0; raises EOutOfResources naming what when there is no memory.
  // Without populate, a big block is left to be faulted in as it is written (a reader's, which a
  // file may fill only in part).
  TPixelStore(std::size_t size, const std::string& what, bool populate = true);
  // Allocates head.size() + size bytes of an empty file (a POSIX descriptor) on the disk, maps them
  // shared and writes head at their start; the store is the size bytes after it, all 0, and what
  // is written there is written to the file. Returns 0, or the system's error number with the file
  // left empty: ENOSPC when the disk cannot hold it, others where it cannot be done here.
  static int InFile(int file, std::span<const std::uint8_t> head, std::size_t size,
                    TPixelStore& store);
  // Maps size bytes of an open file (a POSIX descriptor) from offset on, privately: the store
  // reads as the file, and what is written to it is the process's own, never the file's. The file
  // must hold them all. Returns 0, or the system's error number where it cannot be done here.
  static int OfFile(std::intptr_t file, std::uint64_t offset, std::size_t size, TPixelStore& store);
  TPixelStore(TPixelStore&& other) noexcept { Swap(other); }
  TPixelStore& operator=(TPixelStore&& other) noexcept {
    TPixelStore moved(std::move(other));
    Swap(moved);
    return *this;
  }
  ~TPixelStore();
  void Swap(TPixelStore& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    std::swap(base_, other.base_);
  }
  std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  // The system's half: maps a fresh zero block of at least size bytes (faulted in at once when
  // populate) into data_ and mapped_; raises EOutOfResources naming what.
  void MapFresh(std::size_t size, const std::string& what, bool populate);
  // Gives back a block that came from the system (mapped_ != 0).
  void Unmap() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;        // bytes mapped when the block came from mmap, else 0
  std::uint8_t* base_ = nullptr;  // where the mapping starts, when it is not at data_
};

}  // namespace Vcl
