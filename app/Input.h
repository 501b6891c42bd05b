#pragma once
// Opening a picture file for reading: plain words for the usual problems, and no hang on a FIFO;
// standard input, the header read before the pixels, and the progress of the reading.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Formats.h"
#include "vcl/FormFormats.h"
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

// True when head, the first bytes of a file (64 or all there are), begins as a form file does:
// binary, or text beginning "object", "inherited" or "inline".
bool LooksLikeForm(std::span<const std::uint8_t> head);

// Returns the registered picture formats and forms, as an unknown file's message lists what is
// read: "BMP, PNG, JPEG, TIFF, GIF, WebP and forms".
std::string FormatsRead();

// Returns the name of the registered picture format whose signature head begins with ("PNG"), or
// "" when none matches.
std::string PictureFormatOf(std::span<const std::uint8_t> head);

// True when head, the first bytes of a file, begins as a TIFF (or BigTIFF) does.
bool LooksLikeTiff(std::span<const std::uint8_t> head);

// True when the stream, at its start, holds a form file; leaves it at its start.
bool IsFormFile(Vcl::TStream& input);

// What a form holds that separating it must know before any of its pictures is decoded, read from
// its tree alone.
struct TFormSurvey {
  // A TDvCMYKImage and its working area (Width x Height, as the form gives them).
  struct TImage {
    std::string Name;
    std::int64_t Width = 105;  // the image control's own start
    std::int64_t Height = 105;
    std::string At;  // where the form gives it: "line 3", "offset 40"
  };
  // A bitmap the form holds ("Image1.Picture", "Image1.CBitMap"), its size from its BMP header.
  struct TPicture {
    std::string Where;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::string At;
  };
  std::vector<TImage> Images;  // the root first, then in the order of the tree
  std::vector<TPicture> Pictures;
};

// Surveys a form's tree: every TDvCMYKImage (an AutoSize one at its picture's size) and every
// bitmap whose data the tree holds and whose header can be read; the rest is left to loading.
TFormSurvey SurveyForm(const Vcl::TFormTree& tree);

// Reads all of standard input, at most limit bytes: a pipe cannot seek, and the readers need to.
// Its first bytes are looked at before the rest is read: EInputError when they begin no picture
// format known to TPicture and no form, or when the input is empty, unreadable or over limit.
// Waits for input only until a stop is requested, then raises EInterrupted.
std::vector<std::uint8_t> ReadStdin(std::uint64_t limit);

// Opens an input for separating: a file through OpenInput, "-" as standard input read into memory
// within what a picture under the pixel limit could take. Raises EInputError.
std::unique_ptr<Vcl::TStream> OpenPictureInput(const std::string& path);

// Reads what the header of a picture file promises: PNG, JPEG, TIFF, GIF and WebP through their
// readers, BMP through its codec's; false when it cannot tell. Leaves the stream at its start.
bool ReadHeaderOf(Vcl::TStream& stream, TPictureHeader& header);

// Pictures smaller than this (pixels; bytes of file for reading) show no progress phases: they are
// done before a person could read them.
constexpr std::uint64_t kProgressPixels = 4u << 20;
constexpr std::uint64_t kProgressBytes = 4u << 20;

// A stream that tells how far it has been read, for the progress line.
class TProgressStream : public Vcl::TStream {
 public:
  TProgressStream(Vcl::TStream& inner, std::function<void(int percent)> report);
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, Vcl::TSeekOrigin origin) override;
  std::int64_t GetSize() override;
  std::intptr_t GetFileHandle() override;

 private:
  Vcl::TStream& inner_;
  std::int64_t size_;
  std::function<void(int)> report_;
};

}  // namespace Tintsep
