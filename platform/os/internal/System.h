#pragma once
// What the library needs of the operating system beyond the windowing calls of Windows.h: files
// replaced whole, package module names, the system's own message box. Implemented once for each
// system, in posix/ and win32/; the rest of the library is the same for both.

#include <functional>
#include <string>
#include <vector>

#include "vcl/Streams.h"
#include "vcl/Windows.h"

namespace Vcl {

// Writes path through a temporary file beside it that is renamed over path only when write has
// returned, so that a failure leaves neither a partial file nor a damaged old one. A symbolic link
// is written through, keeping the link; an old file's permissions are kept; a device or a FIFO is
// written into, never replaced. Raises EFCreateError
// naming path when the temporary cannot be made or renamed; whatever write raises passes out
// unchanged; either way the temporary is gone.
void ReplaceFileWith(const std::string& path, const std::function<void(TStream&)>& write);

// The file a package NAME is loaded from: libNAME.so, or NAME.bpl on Windows; a path (a name
// holding a directory separator) is itself.
std::string PackageFileName(const std::string& name);
// The package a module file stands for: its file name without the above decoration.
std::string PackageNameOfFile(const std::string& path);

// ---- Modules: the system's half of LoadLibraryA (os/Modules.cpp holds the checks and the order
// of the search) ----

// The folders searched, in order, for a module named without a folder: the executable's, then
// this library's; an empty string for one that cannot be told.
std::vector<std::string> ModuleSearchFolders();
// True when name holds a folder, so that it is a path rather than a name to search for.
bool IsModulePath(const std::string& name);
// Returns folder joined with name.
std::string JoinModulePath(const std::string& folder, const std::string& name);
// True when a regular file is at path.
bool ModuleFileExists(const std::string& path);
// Loads a module: a file found by the search (found), or a name or path for the system's own
// search; null, with the reason in the last error text, when it cannot be loaded.
HMODULE OpenModule(const std::string& file, bool found);
// Sets the text GetLastErrorText returns on this thread.
void SetLastErrorText(std::string text);

// Shows the system's own modal box when there is one and returns the button chosen; 0 when the
// system has none (then only an installed answerer can answer).
int SystemMessageBox(HWND parent, const char* text, const char* caption, UINT style);

}  // namespace Vcl
