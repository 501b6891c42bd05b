#pragma once
// Opening a picture file for reading: plain words for the usual problems, and no hang on a FIFO.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Streams.h"
#include "SysUtils.h"

namespace Tintsep {

// An input that cannot be read; Message() is a short text for "tintsep: FILE: ...".
class EInputError : public Vcl::Exception {
  using Vcl::Exception::Exception;
};

// Opens a named input once, without blocking, and returns a stream on that descriptor. Raises
// EInputError when the input is missing, a folder, not a regular file (a FIFO, a device),
// unreadable or empty.
std::unique_ptr<Vcl::TStream> OpenInput(const std::string& path);

// True when head, the first bytes of a file (64 or all there are), begins as a form file does:
// binary, or text beginning "object", "inherited" or "inline".
bool LooksLikeForm(std::span<const std::uint8_t> head);

// Reads all of standard input, at most limit bytes: a pipe cannot seek, and the readers need to.
// Its first bytes are looked at before the rest is read: EInputError when they begin no picture
// format known to TPicture and no form, or when the input is empty, unreadable or over limit.
// Waits for input only until a stop is requested, then raises EInterrupted.
std::vector<std::uint8_t> ReadStdin(std::uint64_t limit);

}  // namespace Tintsep
