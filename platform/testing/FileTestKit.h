#pragma once
// For tests of files: a fresh folder, and the system's words for the failures the tests meet.

#include <filesystem>
#include <random>
#include <string>

#ifdef _WIN32
#include "win32/Win32.h"
#else
#include <cerrno>
#include <cstring>
#endif

namespace Vcl {

// Makes a new, empty folder NAME.XXXXXXXX in the system's temporary folder; returns its path.
inline std::string MakeTempFolder(const std::string& name) {
  std::random_device random;
  for (;;) {
    const auto path = std::filesystem::temp_directory_path() /
                      (name + "." + std::to_string(random() % 100000000u));
    if (std::filesystem::create_directory(path)) return path.string();
  }
}

#ifdef _WIN32
inline const std::string kNoSuchFile = Win32::ErrorText(ERROR_FILE_NOT_FOUND);
inline const std::string kNoSuchFolder = Win32::ErrorText(ERROR_PATH_NOT_FOUND);
inline const std::string kIsAFolder = Win32::ErrorText(ERROR_ACCESS_DENIED);
#else
inline const std::string kNoSuchFile = std::strerror(ENOENT);
inline const std::string kNoSuchFolder = std::strerror(ENOENT);
inline const std::string kIsAFolder = std::strerror(EISDIR);
#endif

}  // namespace Vcl
