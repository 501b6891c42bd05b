#pragma once
// What the library needs of the operating system beyond the windowing calls of Windows.h: files
// replaced whole, package module names, the system's own message box. Implemented once for each
// system, in posix/ and win32/; the rest of the library is the same for both.

#include <functional>
#include <string>

#include "vcl/Streams.h"
#include "vcl/Windows.h"

namespace Vcl {

// Writes path through a temporary file beside it that is renamed over path only when write has
// returned, so that a failure leaves neither a partial file nor a damaged old one. A symbolic link
// is written through, keeping the link; an old file's permissions are kept. Raises EFCreateError
// naming path when the temporary cannot be made or renamed; whatever write raises passes out
// unchanged; either way the temporary is gone.
void ReplaceFileWith(const std::string& path, const std::function<void(TStream&)>& write);

// The file a package NAME is loaded from: libNAME.so, or NAME.bpl on Windows; a path (a name
// holding a directory separator) is itself.
std::string PackageFileName(const std::string& name);
// The package a module file stands for: its file name without the above decoration.
std::string PackageNameOfFile(const std::string& path);

// Shows the system's own modal box when there is one and returns the button chosen; 0 when the
// system has none (then only an installed answerer can answer).
int SystemMessageBox(HWND parent, const char* text, const char* caption, UINT style);

}  // namespace Vcl
