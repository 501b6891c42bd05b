#pragma once
// The Win32 headers, for the files of this folder only, and what they share. Included after the
// library's own headers: <windows.h> defines macros (MB_OK, RT_ICON, ...) that the library's
// headers name as constants.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// A name of the library's own (Registry.h) that <windows.h> makes a macro of.
#undef RegisterClass

#include <string>

namespace Vcl::Win32 {

// The system's text for an error code, without the line break it ends with, e.g. "The system
// cannot find the file specified."
inline std::string ErrorText(::DWORD code) {
  char* text = nullptr;
  const ::DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n != 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}

inline std::string LastErrorText() { return ErrorText(::GetLastError()); }

}  // namespace Vcl::Win32
