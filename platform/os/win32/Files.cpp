// Files replaced whole, and the pixel store, over the Win32 calls.

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "internal/PixelStore.h"
#include "internal/System.h"
#include "vcl/SysUtils.h"

// The system's header last: its macros would rename the library's own declarations.
#include "Win32.h"

namespace Vcl {

// NOTE: a symbolic link is replaced rather than written through, and the old file's security
// settings are not copied: neither is met on the system's ordinary folders.
void ReplaceFileWith(const std::string& path, const std::function<void(TStream&)>& write) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp =
        path + ".tmp" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
    const ::HANDLE h = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      break;
    }
    const ::DWORD error = ::GetLastError();
    if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
    throw EFCreateError("Cannot create file \"" + path + "\". " + Win32::ErrorText(error));
  }
  try {
    {
      TFileStream file(temp, fmOpenWrite);
      write(file);
    }
    if (!::MoveFileExA(temp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      throw EFCreateError("Cannot create file \"" + path + "\". " + Win32::LastErrorText());
  } catch (...) {
    ::DeleteFileA(temp.c_str());
    throw;
  }
}

void TPixelStore::MapFresh(std::size_t size, const std::string& what, bool /*populate*/) {
  void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr)
    throw EOutOfResources("Out of memory for " + what + " (" + std::to_string(size) +
                          " bytes): " + Win32::LastErrorText());
  data_ = static_cast<std::uint8_t*>(p);
  mapped_ = size;
}

// Nothing here maps a bitmap onto a file; the callers read or write the file instead.
int TPixelStore::InFile(int, std::span<const std::uint8_t>, std::size_t, TPixelStore&) {
  return ENOSYS;
}

int TPixelStore::OfFile(std::intptr_t, std::uint64_t, std::size_t, TPixelStore&) { return ENOSYS; }

void TPixelStore::Unmap() noexcept { ::VirtualFree(data_, 0, MEM_RELEASE); }

}  // namespace Vcl
