/*
 * Opens what the tool is to read, from a path or from standard input, and finds out what it is
 * before it is loaded. OpenPictureInput hands back a stream that can seek in either case: a
 * checked file descriptor, or memory filled from the pipe. IsFormFile and ReadHeaderOf then peek
 * at its start and rewind it, so that a load can follow from position 0. For a form already
 * parsed, SurveyForm walks the object tree and gathers its images and bitmaps. Input that is
 * refused on opening ends in EInputError with a short reason.
 */
#include "Input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "Formats.h"
#include "Interrupt.h"
#include "Output.h"
#include "vcl/FormFormats.h"
#include "vcl/Graphics.h"

namespace Tintsep {

namespace {

// A picture file read through the descriptor it was checked on. A stop request ends the reading.
class TInputStream : public Vcl::TStream {
 public:
  // Takes over the descriptor, which the destructor closes.
  explicit TInputStream(int fd) : fd_(fd) {}
  ~TInputStream() override { close(fd_); }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    // A stop takes effect between reads, before the next one starts. The result may be less than
    // count, and 0 means the end of the file.
    CheckInterrupted();
    for (;;) {
      const ssize_t n = read(fd_, buffer, static_cast<std::size_t>(count));
      if (n >= 0) return n;
      if (errno != EINTR) throw Vcl::EReadError("Stream read error: " + ErrnoText(errno));
    }
  }
  std::int64_t Write(const void*, std::int64_t) override {
    throw Vcl::EWriteError("Stream write error: the input is read-only");
  }
  std::int64_t Seek(std::int64_t offset, Vcl::TSeekOrigin origin) override {
    const int whence = origin == Vcl::TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == Vcl::TSeekOrigin::soCurrent ? SEEK_CUR
                                                               : SEEK_END;
    const off_t at = lseek(fd_, offset, whence);
    if (at < 0) throw Vcl::EReadError("Stream seek error: " + ErrnoText(errno));
    return at;
  }
  std::intptr_t GetFileHandle() override { return fd_; }
  std::int64_t GetSize() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) throw Vcl::EReadError("Stream read error: " + ErrnoText(errno));
    return st.st_size;
  }

 private:
  int fd_;
};

// Reads at most count bytes of fd into buffer, waiting as long as it takes unless a stop is
// requested: a pipe that sends nothing must not outlast Ctrl-C, and a restarted read would.
std::size_t ReadWatchingStop(int fd, std::uint8_t* buffer, std::size_t count) {
  for (;;) {
    CheckInterrupted();
    // Waits for data or for a stop, whichever comes first. With no interrupt descriptor (below 0)
    // only the first entry is polled.
    pollfd fds[2] = {{fd, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
    if (poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
      throw EInputError("unreadable: " + ErrnoText(errno));
    }
    CheckInterrupted();
    // Woken by a signal or by the stop descriptor alone: there is nothing to read yet, and read
    // could block where no stop can reach it.
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(fd, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    // EAGAIN can come from a descriptor set to non-blocking; going round again waits in poll
    // rather than failing.
    if (errno != EINTR && errno != EAGAIN) throw EInputError("unreadable: " + ErrnoText(errno));
  }
}

// Adds the object's own finds and then those of its children, parents first. Only a TDvCMYKImage
// becomes an image, but bitmaps are collected from objects of any class.
void Survey(const Vcl::TFormTree& tree, const Vcl::TFormObject& object, TFormSurvey& survey) {
  std::optional<TFormSurvey::TImage> image;
  if (Vcl::SameText(object.ClassName, "TDvCMYKImage")) {
    image =
        TFormSurvey::TImage{.Name = object.Name, .At = Vcl::FormPosition(tree, object.Position)};
  }
  // Properties may come in any order, so these two are only noted in the loop and settled after
  // it.
  bool auto_size = false;
  std::optional<TFormSurvey::TPicture> picture;
  for (const Vcl::TFormProperty& property : object.Properties) {
    const Vcl::TFormValue& value = property.Value;
    if (image && value.IsInteger() && Vcl::SameText(property.Name, "Width"))
      image->Width = value.Int;
    if (image && value.IsInteger() && Vcl::SameText(property.Name, "Height")) {
      image->Height = value.Int;
    }
    if (Vcl::SameText(property.Name, "AutoSize")) {
      auto_size = value.Type == Vcl::vaTrue;
    }
    const std::string_view name = property.Name;
    // Cuts a name such as "Picture.Data" into its owner, "Picture". The length is tested first
    // because substr would throw on a shorter name.
    if (value.Type != Vcl::vaBinary || name.size() < 5 ||
        !Vcl::SameText(name.substr(name.size() - 5), ".Data")) {
      continue;
    }
    // Picture.Data: the graphic's class name first; then the bitmap's 4-byte size and its file.
    std::span<const std::uint8_t> data = value.Bytes;
    const std::string_view owner = name.substr(0, name.size() - 5);
    if (Vcl::SameText(owner, "Picture")) {
      // The first byte is the length of the class name: for TBitmap it is 7, and the data goes on
      // at byte 8. Data too short for the name it announces is skipped.
      if (data.empty() || data[0] + std::size_t{1} > data.size()) continue;
      data = data.subspan(1 + data[0]);
    }
    TFormSurvey::TPicture found{.Where = object.Name + "." + std::string(owner),
                                .At = Vcl::FormPosition(tree, property.Position)};
    // Steps over the 4-byte size without using it. Data in which no bitmap size can be read is
    // left out of the survey.
    if (data.size() < 4 || !Vcl::ReadBmpSize(data.subspan(4), found.Width, found.Height)) continue;
    if (Vcl::SameText(owner, "Picture")) picture = found;
    survey.Pictures.push_back(found);
  }
  if (image) {
    // With AutoSize the picture's size replaces the stored Width and Height, provided both sides
    // are positive; otherwise the stored ones stand.
    if (auto_size && picture && picture->Width > 0 && picture->Height > 0) {
      image->Width = picture->Width;
      image->Height = picture->Height;
    }
    survey.Images.push_back(*image);
  }
  for (const Vcl::TFormObject& child : object.Children) Survey(tree, child, survey);
}

}  // namespace

TFormSurvey SurveyForm(const Vcl::TFormTree& tree) {
  TFormSurvey survey;
  Survey(tree, tree.Root, survey);
  return survey;
}

bool LooksLikeForm(std::span<const std::uint8_t> head) {
  if (Vcl::IsBinaryForm(head)) return true;
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  // For blank or empty text the search gives npos, which min turns into the whole length, leaving
  // empty text that matches no word.
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  // The space at the end of each word keeps a longer word such as "objects" from matching.
  for (std::string_view word : {"object ", "inherited ", "inline "}) {
    if (text.size() >= word.size() && Vcl::SameText(text.substr(0, word.size()), word)) return true;
  }
  return false;
}

std::string FormatsRead() {
  std::string names;
  // Counts only formats that can be both recognised and loaded, so the message built from it
  // promises nothing that cannot be read.
  for (const Vcl::TPictureFormat& format : Vcl::TPicture::GetFileFormats())
    if (format.Matches && format.Load) names += (names.empty() ? "" : ", ") + format.Name;
  return names + " and forms";
}

std::string PictureFormatOf(std::span<const std::uint8_t> head) {
  for (const Vcl::TPictureFormat& format : Vcl::TPicture::GetFileFormats())
    if (format.Matches && format.Matches(head)) return format.Name;
  return "";
}

std::vector<std::uint8_t> ReadStdin(std::uint64_t limit) {
  // The first 64 bytes are gathered in a loop because a pipe may deliver them in pieces; shorter
  // input is cut to its true length below.
  std::vector<std::uint8_t> bytes(64);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t n = ReadWatchingStop(STDIN_FILENO, bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  if (bytes.empty()) throw EInputError("not a picture (empty input)");
  const std::vector<Vcl::TPictureFormat> formats = Vcl::TPicture::GetFileFormats();
  // Judged on these first bytes, so a long or endless stream of something else is refused without
  // being read through.
  const bool known =
      LooksLikeForm(bytes) || std::any_of(formats.begin(), formats.end(), [&](const auto& format) {
        return format.Matches && format.Matches(bytes);
      });
  if (!known)
    throw EInputError("not a picture (unknown file format; tintsep reads " + FormatsRead() + ")");
  std::uint8_t block[1 << 16];
  for (;;) {
    const std::size_t n = ReadWatchingStop(STDIN_FILENO, block, sizeof block);
    if (n == 0) break;
    // Tested before the block is added, so the bytes held do not grow past the limit.
    if (bytes.size() + n > limit) {
      throw EInputError("more than " + std::to_string(limit) +
                        " bytes, too many for a picture within the pixel limit (--max-pixels)");
    }
    bytes.insert(bytes.end(), block, block + n);
  }
  return bytes;
}

std::unique_ptr<Vcl::TStream> OpenInput(const std::string& path) {
  // Looked at before opening, so that no device is opened at all (some act on being opened); and
  // again on the descriptor, since the name may have been replaced in between.
  struct stat st;
  // A failing stat is not reported here: open below fails in its turn and gives the reason.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw EInputError("is a folder, not a picture file");
    if (!S_ISREG(st.st_mode)) throw EInputError("not a regular file");
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) throw EInputError("no such file");
    if (error == EISDIR) throw EInputError("is a folder, not a picture file");
    if (error == ENXIO) throw EInputError("not a regular file");  // a socket
    throw EInputError("unreadable: " + ErrnoText(error));
  }
  // From here on the stream owns the descriptor, so each throw below closes it.
  auto stream = std::make_unique<TInputStream>(fd);
  if (fstat(fd, &st) != 0) throw EInputError("unreadable: " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) throw EInputError("is a folder, not a picture file");
  if (!S_ISREG(st.st_mode)) throw EInputError("not a regular file");
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Sizes in /proc and the like say 0 for files that do hold bytes: ask the file itself, without
  // moving the position.
  char byte;
  ssize_t n;
  while ((n = pread(fd, &byte, 1, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) throw EInputError("unreadable: " + ErrnoText(errno));
  if (n == 0) throw EInputError("not a picture (empty file)");
  return stream;
}

// The version number is 42 for classic TIFF and 43 for BigTIFF, in the byte order that the first
// two letters announce: 49 49 2A 00 or 4D 4D 00 2A.
bool LooksLikeTiff(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return false;
  const bool intel =
      head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
  const bool motorola =
      head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return intel || motorola;
}

bool IsFormFile(Vcl::TStream& input) {
  std::uint8_t head[64] = {};
  const std::int64_t n = input.Read(head, sizeof head);
  // Puts the stream back at its start for whoever reads next, so the stream must be able to seek.
  input.SetPosition(0);
  return LooksLikeForm({head, static_cast<std::size_t>(std::max<std::int64_t>(n, 0))});
}

std::unique_ptr<Vcl::TStream> OpenPictureInput(const std::string& path) {
  // Standard input may be a pipe, so it is read whole into memory, where seeking works. A limit of
  // 4096 pixels allows 32768 bytes plus 64 MiB.
  if (path != "-") return OpenInput(path);
  // Bounded by what a picture within the pixel limit could take (8 bytes a pixel, uncompressed
  // 16-bit RGBA).
  return std::make_unique<Vcl::TMemoryStream>(
      ReadStdin(Vcl::GetGraphicPixelLimit() * 8 + (64u << 20)));
}

bool ReadHeaderOf(Vcl::TStream& stream, TPictureHeader& header) {
  // Rewinds on every way out, true, false or exception. It must swallow a failed seek, since an
  // exception leaving a destructor ends the program.
  struct TRewind {
    Vcl::TStream& Stream;
    ~TRewind() {
      try {
        Stream.Seek(0, Vcl::TSeekOrigin::soBeginning);
      } catch (const Vcl::Exception&) {
        // The load that follows reports the stream's trouble.
      }
    }
  } rewind{stream};
  try {
    if (ReadPictureHeader(stream, header)) return true;
    stream.Seek(0, Vcl::TSeekOrigin::soBeginning);
    // 26 bytes are BMP's 14-byte file header and the part of the next header that reaches to the
    // end of width and height. Shorter input counts as having no header.
    std::uint8_t b[26] = {};
    if (stream.Read(b, sizeof b) != sizeof b) return false;
    header.ReaderBytes = 0;
    return Vcl::ReadBmpSize(b, header.Width, header.Height);
  } catch (const Vcl::Exception&) {
    return false;
  }
}

// The size is at least 1 because Read divides by it. inner is held by reference and must outlive
// this stream.
TProgressStream::TProgressStream(Vcl::TStream& inner, std::function<void(int percent)> report)
    : inner_(inner),
      size_(std::max<std::int64_t>(1, inner.GetSize())),
      report_(std::move(report)) {}

std::int64_t TProgressStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t n = inner_.Read(buffer, count);
  const std::int64_t at = inner_.GetPosition();
  // Goes by position and not by bytes read, so seeking back lowers the figure: 250 of 1000 is 25.
  // The clamp holds it at 100 for files whose stated size is too small, such as 0.
  report_(static_cast<int>(std::clamp<std::int64_t>(at * 100 / size_, 0, 100)));
  return n;
}

std::int64_t TProgressStream::Write(const void* buffer, std::int64_t count) {
  return inner_.Write(buffer, count);
}

std::int64_t TProgressStream::Seek(std::int64_t offset, Vcl::TSeekOrigin origin) {
  return inner_.Seek(offset, origin);
}

std::int64_t TProgressStream::GetSize() { return inner_.GetSize(); }

std::intptr_t TProgressStream::GetFileHandle() { return inner_.GetFileHandle(); }

}  // namespace Tintsep
