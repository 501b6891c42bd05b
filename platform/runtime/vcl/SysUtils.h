#pragma once
// Exceptions in the host library's style: one base carrying a message, one class per kind of fault.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Vcl {

// True when the two texts are equal but for ASCII letter case, as names of components, classes,
// properties, formats and packages are compared.
inline bool SameText(std::string_view a, std::string_view b) {
  const auto up = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return up(x) == up(y); });
}

// Base of every exception the library raises; Message is what a user is shown.
class Exception : public std::runtime_error {
 public:
  // Makes an exception with the message a user is shown; every derived one is made the same way.
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // Returns the message.
  std::string Message() const { return what(); }
};

// A picture file or stream that is not a valid picture of its format.
class EInvalidGraphic : public Exception {
  using Exception::Exception;
};
// An operation a graphic cannot do, e.g. "Scan line index out of range".
class EInvalidGraphicOperation : public Exception {
  using Exception::Exception;
};
// A resource (memory, handles) that could not be had, or a limit that was crossed.
class EOutOfResources : public Exception {
  using Exception::Exception;
};
// A stream that could not be read as far as asked.
class EReadError : public Exception {
  using Exception::Exception;
};
// A stream that could not be written as far as asked (e.g. disk full).
class EWriteError : public Exception {
  using Exception::Exception;
};
// A file that could not be opened; the message holds the path and the system's reason.
class EFOpenError : public Exception {
  using Exception::Exception;
};
// A file that could not be created; the message holds the path and the system's reason.
class EFCreateError : public Exception {
  using Exception::Exception;
};
// A property table or class registry was asked for something it does not have.
class EPropertyError : public Exception {
  using Exception::Exception;
};
// A class name the registry does not know, or a name registered twice.
class EClassNotFound : public Exception {
  using Exception::Exception;
};
// A package that could not be found, loaded or initialised.
class EPackageError : public Exception {
  using Exception::Exception;
};
// Resource data that is not in the Windows resource format (a truncated or inconsistent header).
class EInvalidResource : public Exception {
  using Exception::Exception;
};
// A resource that a module does not carry.
class EResNotFound : public Exception {
  using Exception::Exception;
};

}  // namespace Vcl
