#include "Separate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "Cpu.h"
#include "Dvcmyk.h"
#include "vcl/Filer.h"
#include "vcl/FormFormats.h"
#include "Formats.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "Orient.h"
#include "Input.h"
#include "Interrupt.h"
#include "Memory.h"
#include "Output.h"
#include "Parallel.h"
#include "Preview.h"
#include "vcl/Registry.h"
#include "vcl/Streams.h"
#include "vcl/SysUtils.h"
#include "vcl/Windows.h"

namespace Tintsep {

namespace {

using TPlates = std::array<const Vcl::TBitmap*, 4>;
using TStreams = std::array<Vcl::TStream*, 4>;

// ---- Writing the files ----------------------------------------------------------------------

// Runs the four jobs at once, as far as there are threads, and raises the first failure after
// all have ended.
void RunFour(const std::array<std::function<void()>, 4>& jobs) {
  RunOnPool(0, 4, 4, {}, [&](std::uint32_t i, std::size_t) {
    if (jobs[i]) jobs[i]();
  });
}

// Writes the chosen plates (streams[i] null: plate i is not written).
void WritePlates(TPlateFormat format, const TPlates& plates, const TStreams& streams, int threads,
                 const TWriteInfo& info, const std::array<bool, 4>& in_file) {
  const int chosen = static_cast<int>(std::count_if(streams.begin(), streams.end(),
                                                    [](const Vcl::TStream* s) { return s; }));
  if (chosen == 0) return;
  if (format == TPlateFormat::Png && chosen == 4) {
    WritePlatesPng(plates, streams, threads, info);
    return;
  }
  // The chosen ones at once, sharing the threads.
  const int each = std::max(1, threads / chosen);
  std::array<std::function<void()>, 4> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs[i] = [&, i] {
      if (streams[i] == nullptr) return;
      switch (format) {
        case TPlateFormat::Png:
          WritePlatePng(*plates[i], *streams[i], each, info);
          return;
        case TPlateFormat::Tiff:
          WritePlateTiff(*plates[i], *streams[i], each, info);
          return;
        case TPlateFormat::Bmp: {
          // The plates' own bytes, as the bitmap stores them, with the resolution set.
          if (in_file[i]) {
            // Already there: the plate's rows are its file's.
            streams[i]->Seek(0, Vcl::TSeekOrigin::soEnd);
            SetBmpResolution(*streams[i], 0, info.XDpi, info.YDpi);
            return;
          }
          const std::int64_t start = streams[i]->GetPosition();
          plates[i]->SaveToStream(*streams[i]);
          SetBmpResolution(*streams[i], start, info.XDpi, info.YDpi);
          return;
        }
      }
    };
  }
  RunFour(jobs);
}

// Raises EInputError when the chosen plate format cannot hold plates of width x height pixels,
// before any of them is made: a BMP file holds at most 4 GiB. names are the picture's outputs.
void CheckPlatesFit(const TSeparateOptions& options, const std::vector<TOutputName>& names,
                    std::uint64_t width, std::uint64_t height) {
  if (options.Format != TPlateFormat::Bmp || names.empty() ||
      std::count(options.Plates.begin(), options.Plates.end(), true) == 0) {
    return;
  }
  constexpr std::uint64_t kMostBytes = 0xFFFFFFFFu;
  const std::uint64_t bytes = 54 + (3 * width + 3) / 4 * 4 * height;
  if (bytes <= kMostBytes) return;
  const std::string file =
      options.ToStdout ? std::string("standard output") : options.OutputDir + "/" + names[0].Name;
  throw EInputError(file + ": a BMP plate of " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels takes " + std::to_string(bytes) +
                    " bytes, over the " + std::to_string(kMostBytes) +
                    " a BMP file can hold (--format png or tiff can)");
}

// Returns the text for a working area or picture of width x height over the pixel limit, or ""
// when it is within it.
std::string OverPixelLimit(const std::string& what, std::uint64_t width, std::uint64_t height) {
  const std::uint64_t pixels = width * height;
  if (pixels <= Vcl::GetGraphicPixelLimit()) return "";
  return what + " of " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
         std::to_string(pixels) + ") is over the limit of " +
         std::to_string(Vcl::GetGraphicPixelLimit()) + " pixels (--max-pixels)";
}

// ---- Memory ---------------------------------------------------------------------------------

// Bytes one input needs while it is separated and written, beyond what its reader needs: the
// picture (at most 4 bytes a pixel), its 24-bit copy while it is converted (3), four 24-bit
// plates (12), and room for the encoders and the preview.
std::uint64_t JobBytes(std::uint64_t pixels) { return 19 * pixels + (32u << 20); }

// Keeps several big pictures from being worked on at once when their plates would not fit in
// memory together. One job may always run, however big.
class TMemoryBudget {
 public:
  explicit TMemoryBudget(std::uint64_t bytes) : limit_(bytes) {}
  // Waits until bytes fit, or a stop is requested (EInterrupted): whoever holds the budget then
  // winds down and lets go.
  void Acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return Interrupted() || in_use_ == 0 || in_use_ + bytes <= limit_; });
    CheckInterrupted();
    in_use_ += bytes;
  }
  void Release(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      in_use_ -= bytes;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint64_t limit_;
  std::uint64_t in_use_ = 0;
};

// One worker's plates, kept from one input to the next of the same size so that their memory is
// not fetched fresh from the system each time.
struct TWorker {
  std::array<std::unique_ptr<Vcl::TBitmap>, 4> Plates;
  std::int32_t Width = -1;
  std::int32_t Height = -1;
  std::uint64_t Reserved = 0;
};

// Holds bytes of the budget for worker, in place of what it held.
void Reserve(TMemoryBudget& budget, TWorker& worker, std::uint64_t bytes) {
  if (worker.Reserved == bytes) return;
  budget.Release(worker.Reserved);
  worker.Reserved = 0;
  budget.Acquire(bytes);
  worker.Reserved = bytes;
}

// ---- The question ---------------------------------------------------------------------------

// The input this thread is working on, for the prompt, what its picture is, and the last answer
// it was given.
thread_local std::string tl_input;
thread_local std::string tl_what;
thread_local int tl_answer = 0;

// Returns the bits of a grey ramp the colour table holds (its first 2^bits entries go evenly from
// black to white, the rest are black), or 0 when it is no such ramp.
int GreyBits(const Vcl::TBitmap& bitmap) {
  const std::span<const Vcl::TRGBQuad> table = bitmap.GetPalette();
  for (int bits = 1; (1u << bits) <= table.size(); bits *= 2) {
    const std::size_t levels = std::size_t{1} << bits;
    bool ramp = true;
    for (std::size_t i = 0; i < table.size() && ramp; ++i) {
      const Vcl::TRGBQuad& q = table[i];
      const auto want = i < levels ? static_cast<std::uint8_t>(i * 255 / (levels - 1)) : 0;
      ramp = q.Red == want && q.Green == want && q.Blue == want;
    }
    if (ramp) return bits;
  }
  return 0;
}

std::string DescribeFormat(const Vcl::TBitmap& bitmap) {
  switch (bitmap.GetPixelFormat()) {
    case Vcl::pf1bit:
    case Vcl::pf4bit:
    case Vcl::pf8bit: {
      if (const int grey = GreyBits(bitmap)) return std::to_string(grey) + "-bit grey";
      return std::to_string(bitmap.GetBitsPerPixel()) + "-bit palette";
    }
    case Vcl::pf15bit:
      return "15-bit";
    case Vcl::pf16bit:
      return "16-bit";
    case Vcl::pf32bit:
      return "32-bit";
    case Vcl::pfDevice:
      return "device format";
    default:
      return std::to_string(bitmap.GetBitsPerPixel()) + "-bit";
  }
}

// ---- One input ------------------------------------------------------------------------------

// Reads what the header of a picture file promises: PNG, JPEG and TIFF through their readers,
// BMP here; false when it cannot tell. Leaves the stream at its start.
bool ReadHeaderOf(Vcl::TStream& stream, TPictureHeader& header) {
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
    std::uint8_t b[26] = {};
    if (stream.Read(b, sizeof b) != sizeof b) return false;
    header.ReaderBytes = 0;
    return ReadBmpSize(b, header.Width, header.Height);
  } catch (const Vcl::Exception&) {
    return false;
  }
}

// Takes from the budget, before any pixel is read, what the picture's header promises; a picture
// over the pixel limit is refused by its reader and needs little. Plates of another size are let
// go first, so that they are not held while waiting.
void ReserveFromHeader(TMemoryBudget& budget, Vcl::TStream& stream, TWorker& worker) {
  TPictureHeader header;
  std::uint64_t need = JobBytes(0);
  if (ReadHeaderOf(stream, header)) {
    const std::uint64_t pixels = std::uint64_t{header.Width} * header.Height;
    if (pixels <= Vcl::GetGraphicPixelLimit()) need = JobBytes(pixels) + header.ReaderBytes;
    if (static_cast<std::uint32_t>(worker.Width) != header.Width ||
        static_cast<std::uint32_t>(worker.Height) != header.Height) {
      for (auto& plate : worker.Plates) plate.reset();
      worker.Width = worker.Height = -1;
    }
  }
  Reserve(budget, worker, need);
}

// Returns a loader's message without a leading "PATH: ", in the words tintsep uses.
std::string LoadMessage(const std::string& path, std::string message) {
  if (message.starts_with(path + ": ")) message.erase(0, path.size() + 2);
  if (message.find("Unknown picture file format") != std::string::npos) {
    return "not a picture (unknown file format)";
  }
  return message;
}

// A stream that tells how far it has been read, for the progress line.
class TProgressStream : public Vcl::TStream {
 public:
  TProgressStream(Vcl::TStream& inner, std::function<void(int percent)> report)
      : inner_(inner), size_(std::max<std::int64_t>(1, inner.GetSize())), report_(std::move(report)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = inner_.Read(buffer, count);
    const std::int64_t at = inner_.GetPosition();
    report_(static_cast<int>(std::clamp<std::int64_t>(at * 100 / size_, 0, 100)));
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    return inner_.Write(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, Vcl::TSeekOrigin origin) override {
    return inner_.Seek(offset, origin);
  }
  std::int64_t GetSize() override { return inner_.GetSize(); }
  std::intptr_t GetFileHandle() override { return inner_.GetFileHandle(); }

 private:
  Vcl::TStream& inner_;
  std::int64_t size_;
  std::function<void(int)> report_;
};

struct TJob {
  const TSeparateOptions& Options;
  int EncoderThreads;  // threads each input may compress with
  const std::vector<TFileId>& Inputs;
  TMemoryBudget& Budget;
  TTerminal& Terminal;
  std::size_t Total;
  // The input each output name belongs to, known before the work (standard input's pages and
  // form components only once it is read).
  const std::map<std::string, std::string>& Owners;
};

// Pictures smaller than this (pixels; bytes of file for reading) show no progress phases: they are
// done before a person could read them.
constexpr std::uint64_t kProgressPixels = 4u << 20;
constexpr std::uint64_t kProgressBytes = 4u << 20;

// Returns the name an input's outputs are named after: "stdin" for standard input.
std::string Stem(const std::string& path) {
  if (path == "-") return "stdin";
  std::string name = path;
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
    name.erase(dot);
  }
  return name;
}

// Writes a whole buffer to standard output.
void WriteStdout(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EOutputError("standard output: " + ErrnoText(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
}

using TCreate = std::function<Vcl::TStream&(const std::string&)>;

// Returns the files of one picture named after stem (the input's extension ext) for page of pages.
std::vector<TOutputName> NamesFor(const std::string& stem, const std::string& ext,
                                  const TSeparateOptions& options, unsigned page, unsigned pages) {
  std::string name_template = options.Name;
  if (name_template.empty()) name_template = pages > 1 ? "{stem}-{page}-{ink}" : "{stem}-{ink}";
  const auto expand = [&](const std::string& ink, const std::string& extension) {
    std::string out;
    for (std::size_t at = 0; at < name_template.size();) {
      const auto open = name_template.find('{', at);
      out += name_template.substr(at, open == std::string::npos ? open : open - at);
      if (open == std::string::npos) break;
      const auto close = name_template.find('}', open);
      const std::string field = name_template.substr(open, close - open + 1);
      if (field == "{stem}") out += stem;
      else if (field == "{ext}") out += ext;
      else if (field == "{ink}") out += ink;
      else if (field == "{page}") out += std::to_string(page + 1);
      at = close + 1;
    }
    return out + "." + extension;
  };
  std::vector<TOutputName> names;
  const char* inks[] = {"C", "M", "Y", "K"};
  for (int i = 0; i < 4; ++i) {
    if (options.Plates[i]) {
      names.push_back({inks[i], expand(inks[i], PlateExtension(options.Format))});
    }
  }
  if (options.Cmyk) names.push_back({"cmyk", expand("cmyk", "tif")});
  if (options.Preview) names.push_back({"preview", expand("preview", "png")});
  return names;
}

// Separates the picture of image at the image's own Width x Height and writes names (the chosen
// plates, then the CMYK TIFF and the preview when asked for) through create; label names the
// picture in the question, the progress line and the errors. The caller commits the files.
void SeparateImage(const TJob& job, const std::string& label, std::size_t number,
                   Dvcmyk::TDvCMYKImage& image, const TPictureInfo& info,
                   const std::vector<TOutputName>& names, const TCreate& create,
                   TWorker& worker) {
  const TSeparateOptions& options = job.Options;
  Vcl::TPicture& picture = *image.GetPicture();
  Vcl::TBitmap& source = *picture.GetBitmap();
  const std::int32_t width = image.GetWidth();
  const std::int32_t height = image.GetHeight();
  if (source.Empty()) throw EInputError("the picture is empty");
  if (width < 1 || height < 1) {
    throw EInputError("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels: nothing to separate");
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  const bool phases = pixels >= kProgressPixels;
  if (const std::string over = OverPixelLimit("working area", static_cast<std::uint64_t>(width),
                                              static_cast<std::uint64_t>(height));
      !over.empty()) {
    throw EInputError(over);
  }
  if (options.AutoOrient && SwapsAxes(info.Orientation)) {
    CheckPlatesFit(options, names, static_cast<std::uint64_t>(height),
                   static_cast<std::uint64_t>(width));
  } else {
    CheckPlatesFit(options, names, static_cast<std::uint64_t>(width),
                   static_cast<std::uint64_t>(height));
  }

  // A reader whose header was not read, or not believed, and a form's image, are held to the
  // picture they gave.
  if (worker.Reserved < JobBytes(pixels)) Reserve(job.Budget, worker, JobBytes(pixels));
  if (worker.Width != width || worker.Height != height) {
    for (auto& plate : worker.Plates) plate = std::make_unique<Vcl::TBitmap>();
    worker.Width = width;
    worker.Height = height;
  }
  // BMP plates are made in their files where the system can: no memory of their own, and no copy
  // to write. They hold their files, so they are never kept for the next picture. Measured on an
  // 8192 x 8192 BMP, 15 cores, ext4 on a virtual disk (seconds, median of 9 runs taking turns, 5
  // for the unsynced; cold: after 6 s of rest):
  //   plates                               warm   cold   unsynced warm   unsynced cold   peak anon
  //   in memory, then written out          1.55   1.74        0.48            0.75         960 MiB
  //   in their files (fallocate, mapped)   1.48   1.66        0.34            0.57         192 MiB
  // Either way most of it is the disk taking 768 MiB before the commit; unsynced is the same run
  // under eatmydata, which makes every sync return at once. Then, with the picture mapped too,
  // the four files mapped and faulted in one after the other, then all at once (unsynced, median
  // of 7 warm, 5 cold, taking turns, 13 cores):
  //   one after the other                                  0.30            0.45
  //   all at once                                          0.24            0.32
  TStreams streams{};
  std::array<bool, 4> in_file{};
  std::size_t next = 0;
  struct TDropInFile {
    TWorker& Worker;
    const std::array<bool, 4>& InFile;
    ~TDropInFile() {
      for (int i = 0; i < 4; ++i) {
        if (!InFile[i]) continue;
        Worker.Plates[i] = std::make_unique<Vcl::TBitmap>();
        Worker.Width = Worker.Height = -1;
      }
    }
  } drop_in_file{worker, in_file};
  if (options.Format == TPlateFormat::Bmp && !options.ToStdout &&
      !(options.AutoOrient && info.Orientation > 1)) {
    std::array<TFdStream*, 4> files{};
    for (int i = 0; i < 4; ++i) {
      if (!options.Plates[i]) continue;
      streams[i] = &create(names[next++].Name);
      files[i] = dynamic_cast<TFdStream*>(streams[i]);
    }
    // The four at once, each faulted in on threads of its own.
    std::array<std::unique_ptr<Vcl::TBitmap>, 4> mapped;
    std::array<int, 4> errors{};
    RunOnPool(0, 4, 4, {}, [&](std::uint32_t i, std::size_t) {
      if (files[i] == nullptr) return;
      mapped[i] = std::make_unique<Vcl::TBitmap>();
      errors[i] = mapped[i]->SetSizeInFile(files[i]->GetHandle(), width, height);
    });
    for (int i = 0; i < 4; ++i) {
      if (files[i] == nullptr) continue;
      if (errors[i] == ENOSPC || errors[i] == EDQUOT) {
        throw EOutputError("cannot write " + files[i]->GetPath() + ": " + ErrnoText(errors[i]));
      }
      // Otherwise, where the file system cannot, the plate is written out as before.
      if (errors[i] != 0) continue;
      worker.Plates[i] = std::move(mapped[i]);
      in_file[i] = true;
    }
  }

  // Unbinds the plates however this ends, since they outlive the component.
  struct TUnbind {
    Dvcmyk::TDvCMYKImage* Image;
    ~TUnbind() {
      Image->SetCBitMap(nullptr);
      Image->SetMBitMap(nullptr);
      Image->SetYBitMap(nullptr);
      Image->SetKBitMap(nullptr);
    }
  } unbind{&image};
  image.SetCBitMap(worker.Plates[0].get());
  image.SetMBitMap(worker.Plates[1].get());
  image.SetYBitMap(worker.Plates[2].get());
  image.SetKBitMap(worker.Plates[3].get());

  const std::string before = DescribeFormat(source);
  tl_input = label;
  tl_what = before;
  tl_answer = 0;
  if (phases) job.Terminal.Phase(number, job.Total, label, "separating", -1);
  image.Convert();
  CheckInterrupted();
  if (picture.GetBitmap()->GetPixelFormat() != Vcl::pf24bit) {
    if (tl_answer == Vcl::IDCANCEL) {
      throw EInputError("picture is not 24-bit (" + before + "); conversion was cancelled");
    }
    throw EInputError("picture is not 24-bit (" + before +
                      "); conversion was not confirmed (use --yes)");
  }

  TWriteInfo write_info{info.XDpi, info.YDpi, info.Orientation};
  if (options.AutoOrient && info.Orientation > 1) {
    for (auto& plate : worker.Plates) ApplyOrientation(*plate, info.Orientation);
    ApplyOrientation(*picture.GetBitmap(), info.Orientation);
    if (SwapsAxes(info.Orientation)) std::swap(write_info.XDpi, write_info.YDpi);
    write_info.Orientation = 1;
    // The plates now have another shape: not kept for the next picture.
    worker.Width = worker.Height = -1;
  }

  const TPlates plates{worker.Plates[0].get(), worker.Plates[1].get(), worker.Plates[2].get(),
                       worker.Plates[3].get()};
  if (next == 0) {
    for (int i = 0; i < 4; ++i) {
      if (options.Plates[i]) streams[i] = &create(names[next++].Name);
    }
  }
  std::size_t done = 0;
  const auto phase = [&] {
    if (phases) {
      job.Terminal.Phase(number, job.Total, label, "writing",
                         static_cast<int>(100 * done / names.size()));
    }
  };
  phase();
  WritePlates(options.Format, plates, streams, job.EncoderThreads, write_info, in_file);
  done = next;
  phase();
  if (options.Cmyk) {
    WriteCmykTiff(plates, create(names[next++].Name), job.EncoderThreads, write_info);
    phase();
  }
  if (options.Preview) {
    Vcl::TBitmap sheet;
    DrawPreview(*picture.GetBitmap(), plates, sheet);
    WriteRgbPng(sheet, create(names[next++].Name), job.EncoderThreads, write_info);
  }
}

// Writes through outputs' files and raises the stream's own error for a writer that failed.
void WriteInto(TOutputSet& outputs, const std::function<void(const TCreate&)>& write) {
  try {
    write([&](const std::string& name) -> Vcl::TStream& { return outputs.Create(name); });
    outputs.CheckStreams();
  } catch (const EOutputError&) {
    throw;
  } catch (const std::exception&) {
    // A writer that stopped on a failed write says so less precisely than the stream's errno.
    outputs.CheckStreams();
    throw;
  }
}

void ListWritten(const TJob& job, const std::vector<TOutputName>& names) {
  if (!job.Options.Verbose) return;
  for (const TOutputName& name : names) {
    const std::string file = job.Options.OutputDir + "/" + name.Name;
    struct stat st;
    const long long size = stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    job.Terminal.Message("wrote " + file + " (" + std::to_string(size) + " bytes)");
  }
}

// Separates one page of a picture file, loaded into image, and writes and commits its files.
void SeparatePage(const TJob& job, const std::string& path, const std::string& label,
                  std::size_t number, Dvcmyk::TDvCMYKImage& image, const TPictureInfo& info,
                  unsigned page, TWorker& worker) {
  const TSeparateOptions& options = job.Options;
  const Vcl::TBitmap& source = *image.GetPicture()->GetBitmap();
  if (source.GetWidth() < 1 || source.GetHeight() < 1) throw EInputError("the picture is empty");
  image.SetBounds(0, 0, source.GetWidth(), source.GetHeight());
  const std::vector<TOutputName> names = OutputNames(path, options, page, info.Pages);
  if (options.ToStdout) {
    Vcl::TMemoryStream memory;
    SeparateImage(job, label, number, image, info, names,
                  [&](const std::string&) -> Vcl::TStream& { return memory; }, worker);
    WriteStdout(memory.GetBytes());
    if (options.Verbose) {
      job.Terminal.Message("wrote " + std::to_string(memory.GetBytes().size()) +
                           " bytes to standard output");
    }
    return;
  }
  TOutputSet outputs(options.OutputDir, job.Inputs, options.NoClobber);
  WriteInto(outputs, [&](const TCreate& create) {
    SeparateImage(job, label, number, image, info, names, create, worker);
  });
  outputs.Commit();
  ListWritten(job, names);
}

// True when the stream, at its start, holds a form file.
bool IsFormFile(Vcl::TStream& input) {
  std::uint8_t head[64] = {};
  const std::int64_t n = input.Read(head, sizeof head);
  input.SetPosition(0);
  return LooksLikeForm({head, static_cast<std::size_t>(std::max<std::int64_t>(n, 0))});
}

// Raises EInputError when an output of standard input, known only once it is read (its pages, its
// form's components), is one of another input's.
void CheckStdinName(const TJob& job, const std::string& path, const TOutputName& name) {
  if (path != "-") return;
  if (const auto it = job.Owners.find(name.Name); it != job.Owners.end() && it->second != path) {
    throw EInputError("its output files would be those of " + it->second +
                      " (--name can tell them apart)");
  }
}

// Bytes a form needs while it is read and separated, from its survey: the form file and its tree
// (form_bytes each), every bitmap it holds decoded at once (at most 4 bytes a pixel), a 24-bit
// copy of the largest while it is converted (3), the plates of the largest working area (12), and
// room for the encoders and the preview.
std::uint64_t FormBytes(const TFormSurvey& survey, std::uint64_t form_bytes) {
  std::uint64_t pictures = 0;
  std::uint64_t largest = 0;
  for (const TFormSurvey::TPicture& picture : survey.Pictures) {
    const std::uint64_t pixels = std::uint64_t{picture.Width} * picture.Height;
    pictures += 4 * pixels;
    largest = std::max(largest, pixels);
  }
  std::uint64_t area = 0;
  for (const TFormSurvey::TImage& image : survey.Images) {
    if (image.Width > 0 && image.Height > 0) {
      area = std::max(
          area, static_cast<std::uint64_t>(image.Width) * static_cast<std::uint64_t>(image.Height));
    }
  }
  return 2 * form_bytes + pictures + 3 * largest + 12 * area + (32u << 20);
}

// Holds a form to the pixel limit and the plate format before any of its pictures is decoded:
// every working area and every bitmap, as its survey gives them.
void CheckFormLimits(const TSeparateOptions& options, const std::string& path,
                     const TFormSurvey& survey) {
  for (const TFormSurvey::TPicture& picture : survey.Pictures) {
    const std::string over = OverPixelLimit("picture", picture.Width, picture.Height);
    if (!over.empty()) throw EInputError(picture.At + ": " + picture.Where + ": " + over);
  }
  for (const TFormSurvey::TImage& image : survey.Images) {
    if (image.Width < 1 || image.Height < 1 || image.Width > INT32_MAX ||
        image.Height > INT32_MAX) {
      continue;  // the component's own checks say what is wrong
    }
    const auto width = static_cast<std::uint64_t>(image.Width);
    const auto height = static_cast<std::uint64_t>(image.Height);
    const std::string over = OverPixelLimit("working area", width, height);
    if (!over.empty()) throw EInputError(image.At + ": " + image.Name + ": " + over);
    try {
      CheckPlatesFit(options, NamesFor(Stem(path) + "-" + image.Name, "", options, 0, 1), width,
                     height);
    } catch (const EInputError& e) {
      throw EInputError(image.At + ": " + image.Name + ": " + e.Message());
    }
  }
}

// Separates every TDvCMYKImage on a form file at its own size; the files of all of them are
// committed together, or none.
void SeparateForm(const TJob& job, const std::string& path, std::size_t number,
                  Vcl::TStream& input, TWorker& worker) {
  const TSeparateOptions& options = job.Options;
  if (options.ToStdout) throw EInputError("is a form file, whose pictures -o - cannot all write");
  std::unique_ptr<Vcl::TComponent> form;
  try {
    Vcl::TFormTree tree;
    std::uint64_t form_bytes = 0;
    {
      const std::vector<std::uint8_t> bytes = Vcl::ReadFormBytes(input, path);
      form_bytes = bytes.size();
      tree = Vcl::ParseForm(bytes, path);
    }
    // Its pictures are decoded only within the limits and the memory budget.
    const TFormSurvey survey = SurveyForm(tree);
    CheckFormLimits(options, path, survey);
    for (auto& plate : worker.Plates) plate.reset();
    worker.Width = worker.Height = -1;
    Reserve(job.Budget, worker, FormBytes(survey, form_bytes));
    CheckInterrupted();
    std::vector<std::string> notes;
    const TScopedNotes pictureNotes([&](const std::string& note) {
      if (!options.Quiet) job.Terminal.Message(path + ": " + note);
    });
    // A big form takes a while to read: a stop ends the read too.
    form = Vcl::ReadAnyForm(tree, &notes, CheckInterrupted);
    for (const std::string& note : notes) {
      if (!options.Quiet) job.Terminal.Message(note);
    }
  } catch (const Vcl::Exception& e) {
    CheckInterrupted();
    throw EInputError(LoadMessage(path, e.Message()));
  }
  std::vector<Dvcmyk::TDvCMYKImage*> images;
  if (auto* root = dynamic_cast<Dvcmyk::TDvCMYKImage*>(form.get())) images.push_back(root);
  for (int i = 0; i < form->GetComponentCount(); ++i)
    if (auto* image = dynamic_cast<Dvcmyk::TDvCMYKImage*>(form->GetComponent(i)))
      images.push_back(image);
  if (images.empty()) throw EInputError("the form holds no TDvCMYKImage");

  TOutputSet outputs(options.OutputDir, job.Inputs, options.NoClobber);
  outputs.CheckFolder();
  std::vector<std::vector<TOutputName>> names;
  std::vector<TOutputName> all;
  std::map<std::string, std::string> component_of;
  for (Dvcmyk::TDvCMYKImage* image : images) {
    if (image->GetName().empty()) throw EInputError("a TDvCMYKImage on the form has no name");
    names.push_back(NamesFor(Stem(path) + "-" + image->GetName(), "", options, 0, 1));
    for (const TOutputName& name : names.back()) {
      CheckStdinName(job, path, name);
      if (const auto [it, fresh] = component_of.emplace(name.Name, image->GetName()); !fresh) {
        throw EInputError("its components " + it->second + " and " + image->GetName() +
                          " would write the same files (--name can tell them apart)");
      }
      outputs.CheckTarget(name.Name);
      struct stat st;
      if (options.NoClobber && lstat((options.OutputDir + "/" + name.Name).c_str(), &st) == 0) {
        throw EInputError(options.OutputDir + "/" + name.Name +
                          " exists (--no-clobber); nothing written");
      }
      all.push_back(name);
    }
  }
  WriteInto(outputs, [&](const TCreate& create) {
    for (std::size_t i = 0; i < images.size(); ++i) {
      try {
        SeparateImage(job, path + " (" + images[i]->GetName() + ")", number, *images[i], {},
                      names[i], create, worker);
      } catch (const EInputError& e) {
        throw EInputError(images[i]->GetName() + ": " + e.Message());
      }
    }
  });
  outputs.Commit();
  ListWritten(job, all);
}

// The notes that belong to a picture's metadata rather than its pixels.
void MetadataNotes(const TSeparateOptions& options, const TPictureInfo& info,
                   const std::function<void(const std::string&)>& note) {
  if (info.ForeignProfile) {
    note("its colour profile is ignored: the rule reads the stored numbers");
  } else if (info.Gamma && std::abs(*info.Gamma - 2.2) > 0.1) {
    char gamma[32];
    std::snprintf(gamma, sizeof gamma, "%.2f", *info.Gamma);
    note(std::string("its gamma ") + gamma +
         " is ignored: the rule reads the stored numbers");
  }
  if (info.Orientation > 1 && !options.AutoOrient && options.Format == TPlateFormat::Bmp &&
      std::count(options.Plates.begin(), options.Plates.end(), true) > 0) {
    note("BMP plates cannot hold its EXIF orientation (" + std::to_string(info.Orientation) +
         "); use --auto-orient to turn the pixels instead");
  }
}

void SeparateOne(const TJob& job, const std::string& path, std::size_t number, TWorker& worker) {
  const TSeparateOptions& options = job.Options;
  const bool from_stdin = path == "-";
  const std::string label = from_stdin ? "stdin" : path;
  std::unique_ptr<Vcl::TStream> stream;
  if (from_stdin) {
    // Bounded by what a picture within the pixel limit could take (8 bytes a pixel, uncompressed
    // 16-bit RGBA).
    stream = std::make_unique<Vcl::TMemoryStream>(
        ReadStdin(Vcl::GetGraphicPixelLimit() * 8 + (64u << 20)));
  } else {
    stream = OpenInput(path);
  }
  if (IsFormFile(*stream)) return SeparateForm(job, path, number, *stream, worker);
  if (!options.ToStdout) {
    TOutputSet outputs(options.OutputDir, job.Inputs);
    outputs.CheckFolder();
  }
  const TPictureInfo info = ReadPictureInfo(*stream);
  const auto note = [&](const std::string& text) {
    if (!options.Quiet) job.Terminal.Message(label + ": " + text);
  };
  if (info.Pages > 1 && !options.Name.empty() && options.Name.find("{page}") == std::string::npos) {
    throw EInputError("has " + std::to_string(info.Pages) +
                      " pages, whose files would share their names: put {page} in --name");
  }
  if (info.Pages > 1 && options.ToStdout) {
    throw EInputError("has " + std::to_string(info.Pages) +
                      " pages: -o - writes only one file");
  }
  // Every output of every page is checked before anything is written.
  for (unsigned page = 0; page < info.Pages; ++page) {
    if (options.ToStdout) break;
    const TOutputSet outputs(options.OutputDir, job.Inputs);
    for (const TOutputName& name : OutputNames(path, options, page, info.Pages)) {
      CheckStdinName(job, path, name);
      outputs.CheckTarget(name.Name);
      struct stat st;
      if (options.NoClobber && lstat((options.OutputDir + "/" + name.Name).c_str(), &st) == 0) {
        throw EInputError(options.OutputDir + "/" + name.Name +
                          " exists (--no-clobber); nothing written");
      }
    }
  }
  MetadataNotes(options, info, note);
  // Plates the format cannot hold are refused before the picture is read.
  if (TPictureHeader header; ReadHeaderOf(*stream, header)) {
    const bool swap = options.AutoOrient && SwapsAxes(info.Orientation);
    CheckPlatesFit(options, OutputNames(path, options, 0, info.Pages),
                   swap ? header.Height : header.Width, swap ? header.Width : header.Height);
  }
  ReserveFromHeader(job.Budget, *stream, worker);

  std::size_t failed_pages = 0;
  for (unsigned page = 0; page < info.Pages; ++page) {
    const std::string page_label =
        info.Pages > 1 ? label + " page " + std::to_string(page + 1) : label;
    try {
      Vcl::TForm form(nullptr);
      auto* image = new Dvcmyk::TDvCMYKImage(&form);
      Vcl::TPicture& picture = *image->GetPicture();
      try {
        const TScopedNotes notes([&](const std::string& text) {
          if (!options.Quiet) job.Terminal.Message(page_label + ": " + text);
        });
        const TScopedPage scoped_page(page);
        stream->SetPosition(0);
        const bool phases = stream->GetSize() >= static_cast<std::int64_t>(kProgressBytes);
        TProgressStream progress(*stream, [&](int percent) {
          if (phases) job.Terminal.Phase(number, job.Total, page_label, "reading", percent);
        });
        picture.LoadFromStream(progress);
        // A reader that maps its file reads little through the stream.
        if (phases) job.Terminal.Phase(number, job.Total, page_label, "reading", 100);
      } catch (const Vcl::Exception& e) {
        CheckInterrupted();
        throw EInputError(LoadMessage(path, e.Message()));
      }
      CheckInterrupted();
      SeparatePage(job, path, page_label, number, *image, info, page, worker);
    } catch (const EInputError& e) {
      if (info.Pages == 1) throw;
      job.Terminal.Message(page_label + ": " + e.Message() + "; this page is not separated");
      ++failed_pages;
    }
  }
  if (failed_pages > 0) {
    throw EInputError(std::to_string(failed_pages) + " of its " + std::to_string(info.Pages) +
                      " pages could not be separated");
  }
}

// ---- Output names of every input ----------------------------------------------------------

// The outputs of one page of an input, or of one component of a form (Label its name).
struct TInputPart {
  std::string Label;
  std::vector<TOutputName> Names;
};

bool IsTiff(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return false;
  const bool intel =
      head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
  const bool motorola =
      head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return intel || motorola;
}

// Returns every output of an input, as its header tells them: each page of a TIFF, each
// TDvCMYKImage of a form. Standard input counts as one page; an input that cannot be read or
// parsed gives none, and its job says why.
std::vector<TInputPart> InputParts(const std::string& input, const TSeparateOptions& options) {
  if (input == "-") return {{"", OutputNames(input, options, 0, 1)}};
  try {
    const std::unique_ptr<Vcl::TStream> stream = OpenInput(input);
    std::uint8_t head[64] = {};
    const std::int64_t n = stream->Read(head, sizeof head);
    stream->SetPosition(0);
    const std::span<const std::uint8_t> bytes(
        head, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    std::vector<TInputPart> parts;
    if (LooksLikeForm(bytes)) {
      const TFormSurvey survey =
          SurveyForm(Vcl::ParseForm(Vcl::ReadFormBytes(*stream, input), input));
      for (const TFormSurvey::TImage& image : survey.Images) {
        if (image.Name.empty()) continue;
        parts.push_back({image.Name, NamesFor(Stem(input) + "-" + image.Name, "", options, 0, 1)});
      }
      return parts;
    }
    const unsigned pages = IsTiff(bytes) ? std::max(1u, ReadPictureInfo(*stream).Pages) : 1;
    for (unsigned page = 0; page < pages; ++page) {
      parts.push_back({"", OutputNames(input, options, page, pages)});
    }
    return parts;
  } catch (const std::exception&) {
    return {};
  }
}

// Returns, for each input, why it is refused before any work for its output names: they are
// some of an input's before it, or two of its form's components share them. Fills owners with
// the input each name belongs to, the first that has it.
std::vector<std::string> FindClashes(const TSeparateOptions& options,
                                     std::map<std::string, std::string>& owners) {
  std::vector<std::string> clash(options.Inputs.size());
  if (options.ToStdout) return clash;
  for (std::size_t i = 0; i < options.Inputs.size(); ++i) {
    const std::string& input = options.Inputs[i];
    std::map<std::string, std::string> parts;  // name -> the part that has it
    for (const TInputPart& part : InputParts(input, options)) {
      for (const TOutputName& name : part.Names) {
        const auto [mine, fresh] = parts.emplace(name.Name, part.Label);
        if (!fresh && mine->second != part.Label && clash[i].empty()) {
          clash[i] = "its components " + mine->second + " and " + part.Label +
                     " would write the same files (--name can tell them apart)";
        }
        const auto [it, inserted] = owners.emplace(name.Name, input);
        if (!inserted && it->second != input && clash[i].empty()) {
          clash[i] =
              "its output files would be those of " + it->second + " (--name can tell them apart)";
        }
      }
    }
  }
  return clash;
}

}  // namespace

std::vector<TOutputName> OutputNames(const std::string& input, const TSeparateOptions& options,
                                     unsigned page, unsigned pages) {
  std::string ext;
  if (input != "-") {
    const std::string base = input.substr(input.find_last_of('/') + 1);
    if (const auto dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) {
      ext = base.substr(dot + 1);
    }
  }
  return NamesFor(Stem(input), ext, options, page, pages);
}

int RunSeparate(const TSeparateOptions& options, TTerminal& terminal) {
  // From here on Ctrl-C and its kin stop the work cleanly.
  const TInterruptScope interrupt_scope;
  // A file-size limit then shows as EFBIG on the write that crosses it, not as a killed process.
  signal(SIGXFSZ, SIG_IGN);
  TOutputSet::InitFileMode();
  TOutputSet::SetSyncEveryFile(options.Sync);
  if (options.MaxPixels) Vcl::SetGraphicPixelLimit(*options.MaxPixels);

  if (options.ToStdout && StandardDescriptorWasClosed(STDOUT_FILENO)) {
    // What stands in for it would swallow the file.
    terminal.Message("standard output is closed: -o - has nowhere to write");
    return 2;
  }
  if (!options.ToStdout) {
    // A bad output folder is one problem of the command line, not one of every input.
    try {
      TOutputSet(options.OutputDir, {}).CheckFolder();
    } catch (const EOutputError& e) {
      terminal.Message(e.Message());
      return 2;
    }
    const TRecovery recovery = RecoverFolder(options.OutputDir);
    if (recovery.SetsFinished > 0) {
      terminal.Message("output folder " + options.OutputDir + ": the files of " +
                       std::to_string(recovery.SetsFinished) +
                       " picture(s) left half-renamed by a killed run were completed");
    }
    if (recovery.SetsRolledBack > 0) {
      terminal.Message("output folder " + options.OutputDir + ": the files of " +
                       std::to_string(recovery.SetsRolledBack) +
                       " picture(s) left half-renamed by a killed run could not be completed; "
                       "their old files are back");
    }
  }
  RegisterPictureFormats();
  // Form files name the component class; an application registers the classes its forms hold.
  Vcl::RegisterClass(Dvcmyk::TDvCMYKImage::ClassInfo());

  const std::size_t total = options.Inputs.size();
  std::vector<TFileId> input_ids;
  for (const std::string& input : options.Inputs) {
    TFileId id;
    if (input != "-" && GetFileId(input, id)) input_ids.push_back(id);
  }
  std::map<std::string, std::string> owners;
  const std::vector<std::string> clash = FindClashes(options, owners);

  // "All" answers OK for this picture and every one still to come.
  std::atomic<bool> all{false};
  Vcl::TMessageBoxHandler handler;
  if (options.Yes) {
    handler = [](Vcl::HWND, const std::string&, const std::string&, Vcl::UINT) {
      tl_answer = Vcl::IDOK;
      return Vcl::IDOK;
    };
  } else if (CanAskQuestions()) {
    handler = [&terminal, &all](Vcl::HWND, const std::string& text, const std::string& caption,
                                Vcl::UINT) {
      if (all) return tl_answer = Vcl::IDOK;
      const std::string intro = tl_input + " is " +
                                (tl_what.starts_with("8") ? "an " : "a ") + tl_what +
                                " picture; the component asks:";
      const TAnswer answer = terminal.Ask(intro, caption, text, stdin);
      if (answer == TAnswer::All) all = true;
      tl_answer = answer == TAnswer::Cancel ? Vcl::IDCANCEL : Vcl::IDOK;
      return tl_answer;
    };
  }
  const Vcl::TMessageBoxHandler previous = Vcl::SetMessageBoxHandler(handler);

  const unsigned cores = UsableCores();
  unsigned jobs = options.Jobs ? options.Jobs : cores;
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, total));
  const int encoder_threads = static_cast<int>(std::max(1u, cores / std::max(1u, jobs)));
  if (options.Verbose) {
    terminal.Message(std::to_string(total) + (total == 1 ? " picture, " : " pictures, ") +
                     std::to_string(jobs) + " at a time, " + std::to_string(encoder_threads) +
                     " encoder thread" + (encoder_threads == 1 ? "" : "s") + " each; usable cores: " +
                     std::to_string(cores));
  }
  TMemoryBudget budget(MemoryForJobs());
  const TJob job{options, encoder_threads, input_ids, budget, terminal, total, owners};
  // A thread the system will not give only means fewer pictures at once; said once.
  std::atomic<bool> shortfall_told{false};
  SetThreadShortfallHandler([&](const std::string& reason) {
    if (!shortfall_told.exchange(true)) {
      terminal.Message("cannot start more threads (" + reason + "); working with fewer");
    }
  });
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> started{0};
  std::atomic<bool> failed{false};
  // Each pool task is one worker taking inputs in order until none is left; a worker that could
  // not get a thread of its own runs after another, and finds the inputs taken.
  RunOnPool(0, jobs, static_cast<int>(jobs), {}, [&](std::uint32_t, std::size_t) {
    TWorker worker;
    for (std::size_t i; !Interrupted() && (i = next++) < total;) {
      const std::string& input = options.Inputs[i];
      const std::string label = input == "-" ? "stdin" : input;
      const std::size_t number = ++started;
      terminal.Progress(number, total, label);
      try {
        if (!clash[i].empty()) throw EInputError(clash[i]);
        SeparateOne(job, input, number, worker);
      } catch (const std::bad_alloc&) {
        if (!Interrupted()) terminal.Message(label + ": out of memory");
        failed = true;
      } catch (const std::exception& e) {
        // What fails once a stop was asked for is no fault of that file.
        if (!Interrupted()) terminal.Message(label + ": " + e.what());
        failed = true;
      }
    }
    budget.Release(worker.Reserved);
  });
  SetThreadShortfallHandler({});
  terminal.EndProgress();
  Vcl::SetMessageBoxHandler(previous);
  if (const int signal = InterruptSignal()) {
    terminal.Message("interrupted");
    return 128 + signal;
  }
  return failed ? 1 : 0;
}

int RunSeparateCommand(std::span<const std::string> args) {
  TInterruptScope::KeepForProcess();
  TSeparateOptions options;
  try {
    options = ParseSeparateOptions(args);
  } catch (const EUsageError& e) {
    std::fprintf(stderr, "tintsep: %s\nTry 'tintsep --help' for more information.\n",
                 EscapeControls(e.what()).c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  TTerminal terminal(stderr, ShouldShowProgress());
  return RunSeparate(options, terminal);
}

}  // namespace Tintsep
