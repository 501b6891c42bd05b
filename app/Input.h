#pragma once
// Opening a picture file for reading: plain words for the usual problems, and no hang on a FIFO.

#include <memory>
#include <string>

#include "vcl/Streams.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

// An input that cannot be read; Message() is a short text for "tintsep: FILE: ...".
class EInputError : public Vcl::Exception {
  using Vcl::Exception::Exception;
};

// Opens a named input once, without blocking, and returns a stream on that descriptor. Raises
// EInputError when the input is missing, a folder, not a regular file (a FIFO, a device),
// unreadable or empty.
std::unique_ptr<Vcl::TStream> OpenInput(const std::string& path);

}  // namespace Tintsep
