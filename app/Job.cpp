#include "Job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "Channels.h"
#include "Dvcmyk.h"
#include "DvcmykRows.h"
#include "Formats.h"
#include "Input.h"
#include "Interrupt.h"
#include "Orient.h"
#include "OutputNames.h"
#include "Parallel.h"
#include "PlateFiles.h"
#include "Preview.h"
#include "Profiles.h"
#include "Question.h"
#include "Report.h"
#include "SeparateRow16.h"
#include "vcl/Filer.h"
#include "vcl/FormFormats.h"
#include "vcl/Forms.h"
#include "vcl/Streams.h"
#include "vcl/Windows.h"

namespace Tintsep {

namespace {

// Returns the text for a working area or picture of width x height over the pixel limit, or ""
// when it is within it.
std::string OverPixelLimit(const std::string& what, std::uint64_t width, std::uint64_t height) {
  const std::uint64_t pixels = width * height;
  if (pixels <= Vcl::GetGraphicPixelLimit()) return "";
  return what + " of " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
         std::to_string(pixels) + ") is over the limit of " +
         std::to_string(Vcl::GetGraphicPixelLimit()) + " pixels (--max-pixels)";
}

// Holds bytes of the budget for worker, in place of what it held.
void Reserve(TMemoryBudget& budget, TWorker& worker, std::uint64_t bytes) {
  if (worker.Reserved == bytes) return;
  budget.Release(worker.Reserved);
  worker.Reserved = 0;
  budget.Acquire(bytes);
  worker.Reserved = bytes;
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
    return "not a picture (unknown file format; tintsep reads " + FormatsRead() + ")";
  }
  return message;
}

// Writes a whole buffer to standard output; a stop request ends a wait for the reader.
void WriteStdout(const std::vector<std::uint8_t>& bytes) {
  const int error = WriteWatchingStop(
      STDOUT_FILENO, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, TAfterStop::Stop);
  if (error == EINTR) throw EInterrupted();
  if (error != 0) throw EOutputError("standard output: " + ErrnoText(error));
}

using TCreate = std::function<Vcl::TStream&(const std::string&)>;

void Note(const TJob& job, const std::string& label, const std::string& text);

// The plates of one image, bound to it, and the streams they go to. However the image's
// separation ends, they are unbound, since they outlive the component, and plates made in their
// files are let go: they hold their files, so they are never kept for the next picture.
struct TBinding {
  Dvcmyk::TDvCMYKImage* Image;  // null: plates made without the component
  TWorker& Worker;
  TStreams Streams{};
  std::array<bool, 4> InFile{};
  std::size_t Next = 0;  // the names given a stream so far
  bool Bound = false;
  bool PlatesWritten = false;  // written while they were being made

  TBinding(Dvcmyk::TDvCMYKImage* image, TWorker& worker) : Image(image), Worker(worker) {}
  TBinding(const TBinding&) = delete;
  TBinding& operator=(const TBinding&) = delete;
  ~TBinding() {
    if (Bound) {
      Image->SetCBitMap(nullptr);
      Image->SetMBitMap(nullptr);
      Image->SetYBitMap(nullptr);
      Image->SetKBitMap(nullptr);
    }
    for (int i = 0; i < 4; ++i) {
      if (!InFile[i]) continue;
      Worker.Plates[i] = std::make_unique<Vcl::TBitmap>();
      Worker.Width = Worker.Height = -1;
    }
  }
};

// Checks the image's working area against the limits, holds the memory it needs, and binds the
// worker's plates to it at its size: BMP plates in their files (through create, names' first
// ones) where the system can, others in memory.
void BindPlates(const TJob& job, const TPictureInfo& info, const std::vector<TOutputName>& names,
                const TCreate& create, TBinding& binding) {
  const TSeparateOptions& options = job.Options;
  Dvcmyk::TDvCMYKImage& image = *binding.Image;
  TWorker& worker = binding.Worker;
  Vcl::TBitmap& source = *image.GetPicture()->GetBitmap();
  const std::int32_t width = image.GetWidth();
  const std::int32_t height = image.GetHeight();
  if (source.Empty()) throw EInputError("the picture is empty");
  if (width < 1 || height < 1) {
    throw EInputError("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels: nothing to separate");
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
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
  // With --depth 16, the plates widened too.
  const std::uint64_t need = JobBytes(pixels) + (options.Depth == 16 ? 8 * pixels : 0);
  if (worker.Reserved < need) Reserve(job.Budget, worker, need);
  if (worker.Width != width || worker.Height != height) {
    for (auto& plate : worker.Plates) plate = std::make_unique<Vcl::TBitmap>();
    worker.Width = width;
    worker.Height = height;
  }
  if (options.Format == TPlateFormat::Bmp && !options.ToStdout &&
      !(options.AutoOrient && info.Orientation > 1)) {
    for (int i = 0; i < 4; ++i) {
      if (options.Plates[i]) binding.Streams[i] = &create(names[binding.Next++].Name);
    }
    MakePlatesInFiles(binding.Streams, width, height, worker.Plates, binding.InFile);
  }

  image.SetCBitMap(worker.Plates[0].get());
  image.SetMBitMap(worker.Plates[1].get());
  image.SetYBitMap(worker.Plates[2].get());
  image.SetKBitMap(worker.Plates[3].get());
  binding.Bound = true;
}

// What the files of a picture as read record besides their pixels.
TWriteInfo FilesRecord(const TPictureInfo& info) {
  return {info.XDpi, info.YDpi, info.Orientation, {}};
}

// Rows of the pass after which the plates' writer is told of them.
constexpr std::int32_t kPassBand = 64;

// Has the image separate its picture into the bound plates, converting it to 24-bit first as its
// question's answer allows; label names the picture in the question and the progress line. With
// finished, the rows made are opened to it band by band as the pass goes.
void ConvertImage(const TJob& job, const std::string& label, std::size_t number, bool phases,
                  Dvcmyk::TDvCMYKImage& image, Separation::FinishedRows* finished = nullptr) {
  Vcl::TPicture& picture = *image.GetPicture();
  const std::string before = DescribeFormat(*picture.GetBitmap());
  const TQuestion question(label, before);
  if (phases) job.Terminal.Phase(number, job.Total, label, "separating", -1);
  if (finished != nullptr) {
    Dvcmyk::ConvertOpeningRows(image, *finished, kPassBand);
  } else {
    image.Convert();
  }
  CheckInterrupted();
  if (picture.GetBitmap()->GetPixelFormat() != Vcl::pf24bit) {
    if (question.Answer() == Vcl::IDCANCEL) {
      throw EInputError("picture is not 24-bit (" + before + "); conversion was cancelled");
    }
    throw EInputError("picture is not 24-bit (" + before +
                      "); conversion was not confirmed (use --yes)");
  }
}

// True for a picture that is grey: a colour table of greys only.
bool IsGreyPicture(const Vcl::TBitmap& picture) {
  if (picture.GetPixelFormat() == Vcl::pf24bit) return false;
  const std::span<const Vcl::TRGBQuad> table = picture.GetPalette();
  return !table.empty() && std::all_of(table.begin(), table.end(), [](const Vcl::TRGBQuad& q) {
    return q.Red == q.Green && q.Green == q.Blue;
  });
}

// Makes the plates of the 24-bit picture through the output profile in place of the rule's: the
// picture's own profile (grey: it was grey before its conversion) to the profile's inks, in bands
// of rows on the pool. Where the picture does not reach the working area, the plates are paper.
void ProfilePlates(const TJob& job, const TPictureInfo& info, bool grey,
                   const Vcl::TBitmap& picture, const std::array<Vcl::TBitmap*, 4>& plates,
                   const std::function<void(const std::string&)>& note) {
  bool assumed = false;
  std::shared_ptr<const TColourTransform> transform;
  try {
    const TColourProfile source = PictureProfile(info, grey, assumed);
    transform = CachedTransform(
        source, source.IsGrey() ? kLayoutGreyInBgr8 : kLayoutBgr8, *job.Profile, kLayoutCmyk8,
        static_cast<TRenderingIntent>(job.Options.Intent), job.Options.BlackPoint);
  } catch (const Vcl::EInvalidGraphic& e) {
    throw EInputError(e.Message());
  }
  if (assumed) note("no colour profile: taken as sRGB");
  const std::int32_t width = plates[0]->GetWidth();
  const std::int32_t height = plates[0]->GetHeight();
  const std::int32_t covered_width = std::min(width, picture.GetWidth());
  const std::int32_t covered_height = std::min(height, picture.GetHeight());
  constexpr std::int32_t kBand = 32;
  std::vector<std::vector<std::uint8_t>> rows;
  RunOnPool(
      0, static_cast<std::uint32_t>((height + kBand - 1) / kBand), job.EncoderThreads,
      [&](std::size_t threads) { rows.assign(threads, std::vector<std::uint8_t>(4 * width)); },
      [&](std::uint32_t band, std::size_t thread) {
        std::uint8_t* cmyk = rows[thread].data();
        const std::int32_t y0 = static_cast<std::int32_t>(band) * kBand;
        for (std::int32_t y = y0; y < std::min(height, y0 + kBand); ++y) {
          std::fill(cmyk, cmyk + 4 * static_cast<std::size_t>(width), std::uint8_t{0});
          if (y < covered_height)
            transform->Run(picture.GetScanline(y), cmyk, static_cast<std::size_t>(covered_width));
          for (int i = 0; i < 4; ++i) {
            std::uint8_t* out = plates[i]->GetScanline(y);
            for (std::int32_t x = 0; x < width; ++x) {
              out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = cmyk[4 * x + i];
            }
          }
        }
      });
}

// Turns the plates and the picture upright with --auto-orient, and returns what the files record.
TWriteInfo OrientPlates(const TSeparateOptions& options, const TPictureInfo& info,
                        Vcl::TBitmap& picture, TWorker& worker) {
  TWriteInfo write_info = FilesRecord(info);
  if (options.AutoOrient && info.Orientation > 1) {
    for (auto& plate : worker.Plates) ApplyOrientation(*plate, info.Orientation);
    ApplyOrientation(picture, info.Orientation);
    if (SwapsAxes(info.Orientation)) std::swap(write_info.XDpi, write_info.YDpi);
    write_info.Orientation = 1;
    // The plates now have another shape: not kept for the next picture.
    worker.Width = worker.Height = -1;
  }
  return write_info;
}

using TPlates16 = std::array<TPlate16, 4>;

// Sizes the four plates to width x height samples.
void SizePlates16(TPlates16& plates, std::uint32_t width, std::uint32_t height) {
  for (TPlate16& plate : plates) {
    plate.Width = width;
    plate.Height = height;
    plate.Samples.resize(std::size_t{width} * height);
  }
}

// Returns 8-bit plates widened exactly (v * 257), a band of rows per task on up to threads threads.
TPlates16 Widen(const TPlates& plates, int threads) {
  TPlates16 wide;
  const auto width = static_cast<std::uint32_t>(plates[0]->GetWidth());
  const auto height = static_cast<std::uint32_t>(plates[0]->GetHeight());
  SizePlates16(wide, width, height);
  constexpr std::uint32_t kBand = 64;
  RunOnPool(0, (height + kBand - 1) / kBand, threads, {}, [&](std::uint32_t band, std::size_t) {
    for (std::uint32_t y = band * kBand; y < std::min(height, (band + 1) * kBand); ++y) {
      for (int i = 0; i < 4; ++i) {
        const std::uint8_t* in = plates[i]->GetScanline(static_cast<std::int32_t>(y));
        std::uint16_t* out = wide[i].Row(y);
        for (std::uint32_t x = 0; x < width; ++x)
          out[x] = static_cast<std::uint16_t>(in[3 * x] * 257);
      }
    }
  });
  return wide;
}

// Writes the chosen plates (streams[i] null: not written) at 16 bits in format, one after the
// other, each on up to threads threads.
void WritePlates16(TPlateFormat format, const TPlates16& plates, const TStreams& streams,
                   int threads, const TWriteInfo& info) {
  for (int i = 0; i < 4; ++i) {
    if (streams[i] == nullptr) continue;
    if (format == TPlateFormat::Tiff) {
      WritePlateTiff16(plates[i], *streams[i], threads, info);
    } else {
      WritePlatePng16(plates[i], *streams[i], threads, info);
    }
  }
}

// Writes names through create: the chosen plates, then the CMYK TIFF and the preview of picture
// when asked for. With --depth 16 the plates and the CMYK TIFF are wide's, or the 8-bit plates
// widened when wide is null.
void WriteFiles(const TJob& job, const std::string& label, std::size_t number, bool phases,
                const Vcl::TBitmap& picture, TBinding& binding,
                const std::vector<TOutputName>& names, const TCreate& create,
                const TWriteInfo& write_info, const TPlates16* wide = nullptr) {
  const TSeparateOptions& options = job.Options;
  const TWorker& worker = binding.Worker;
  std::size_t& next = binding.Next;
  const TPlates plates{worker.Plates[0].get(), worker.Plates[1].get(), worker.Plates[2].get(),
                       worker.Plates[3].get()};
  if (next == 0) {
    for (int i = 0; i < 4; ++i) {
      if (options.Plates[i]) binding.Streams[i] = &create(names[next++].Name);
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
  TPlates16 widened;
  if (options.Depth == 16 && wide == nullptr) {
    widened = Widen(plates, job.EncoderThreads);
    wide = &widened;
  }
  if (binding.PlatesWritten) {
    // Already written behind the pass.
  } else if (wide != nullptr) {
    WritePlates16(options.Format, *wide, binding.Streams, job.EncoderThreads, write_info);
  } else {
    WritePlates(options.Format, plates, binding.Streams, job.EncoderThreads, write_info,
                binding.InFile);
  }
  done = next;
  phase();
  if (options.Cmyk) {
    TWriteInfo cmyk_info = write_info;
    if (job.Profile) cmyk_info.Profile = job.Profile->Bytes();
    if (wide != nullptr) {
      WriteCmykTiff16({wide->data(), wide->data() + 1, wide->data() + 2, wide->data() + 3},
                      create(names[next++].Name), job.EncoderThreads, cmyk_info);
    } else {
      WriteCmykTiff(plates, create(names[next++].Name), job.EncoderThreads, cmyk_info);
    }
    phase();
  }
  if (options.Preview) {
    Vcl::TBitmap sheet;
    TPreviewProof proof;
    if (job.Profile) {
      // A soft proof: the inks back to sRGB through the profile, as a proofing program shows
      // them.
      const std::shared_ptr<const TColourTransform> back =
          CachedTransform(*job.Profile, kLayoutCmyk8, TColourProfile::Srgb(), kLayoutRgb8,
                          TRenderingIntent::Relative, false);
      proof = [back](const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) {
        back->Run(cmyk, rgb, pixels);
      };
    }
    DrawPreview(picture, plates, sheet, proof);
    WriteRgbPng(sheet, create(names[next++].Name), job.EncoderThreads, write_info);
  }
}

// Whether the plates of image can be compressed and written while its pass makes them: PNG or
// TIFF plates, 8-bit, as the pass leaves them (no profile, no turning upright) of a picture that
// is 24-bit already (no question first).
bool WritesBehindThePass(const TSeparateOptions& options, bool profile, const TPictureInfo& info,
                         Dvcmyk::TDvCMYKImage& image, const TBinding& binding) {
  return (options.Format == TPlateFormat::Png || options.Format == TPlateFormat::Tiff) &&
         options.Depth == 8 && !profile && !(options.AutoOrient && info.Orientation > 1) &&
         binding.Next == 0 && image.GetPicture()->GetBitmap()->GetPixelFormat() == Vcl::pf24bit;
}

// Converts the image while another thread compresses and writes its chosen plates band by band
// behind the pass; false, with only the plates' streams made, when no thread can be had for that.
bool ConvertWhileWriting(const TJob& job, const std::string& label, std::size_t number, bool phases,
                         const TPictureInfo& info, const std::vector<TOutputName>& names,
                         const TCreate& create, TBinding& binding) {
  const TSeparateOptions& options = job.Options;
  const TWorker& worker = binding.Worker;
  const TPlates plates{worker.Plates[0].get(), worker.Plates[1].get(), worker.Plates[2].get(),
                       worker.Plates[3].get()};
  for (int i = 0; i < 4; ++i) {
    if (options.Plates[i]) binding.Streams[i] = &create(names[binding.Next++].Name);
  }
  const TStreams streams = binding.Streams;
  const TWriteInfo write_info = FilesRecord(info);
  Separation::FinishedRows ready;
  std::exception_ptr failure;
  std::thread writer = TryStartThread([&] {
    try {
      WritePlates(
          options.Format, plates, streams, job.EncoderThreads, write_info, {},
          [&](std::uint32_t rows) { return ready.WaitFor(static_cast<std::int32_t>(rows)); });
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // Without it the plates are written after the pass, into the streams made here.
  if (!writer.joinable()) return false;
  try {
    ConvertImage(job, label, number, phases, *binding.Image, &ready);
  } catch (...) {
    ready.Abandon();
    writer.join();
    throw;
  }
  ready.Abandon();
  writer.join();
  if (failure) std::rethrow_exception(failure);
  binding.PlatesWritten = true;
  return true;
}

// Separates the picture of image at the image's own Width x Height and writes names (the chosen
// plates, then the CMYK TIFF and the preview when asked for) through create; label names the
// picture in the question, the progress line and the errors. The caller commits the files.
void SeparateImage(const TJob& job, const std::string& label, std::size_t number,
                   Dvcmyk::TDvCMYKImage& image, const TPictureInfo& info,
                   const std::vector<TOutputName>& names, const TCreate& create, TWorker& worker) {
  TBinding binding(&image, worker);
  BindPlates(job, info, names, create, binding);
  const bool phases =
      static_cast<std::uint64_t>(image.GetWidth()) * image.GetHeight() >= kProgressPixels;
  const bool grey = IsGreyPicture(*image.GetPicture()->GetBitmap());
  if (!WritesBehindThePass(job.Options, job.Profile != nullptr, info, image, binding) ||
      !ConvertWhileWriting(job, label, number, phases, info, names, create, binding)) {
    ConvertImage(job, label, number, phases, image);
  }
  Vcl::TBitmap& picture = *image.GetPicture()->GetBitmap();
  if (job.Profile) {
    ProfilePlates(job, info, grey, picture,
                  {worker.Plates[0].get(), worker.Plates[1].get(), worker.Plates[2].get(),
                   worker.Plates[3].get()},
                  [&](const std::string& text) { Note(job, label, text); });
    CheckInterrupted();
  }
  const TWriteInfo write_info = OrientPlates(job.Options, info, picture, worker);
  WriteFiles(job, label, number, phases, picture, binding, names, create, write_info);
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

// Lists the committed files with their sizes: with --verbose on the terminal, and in the report.
void ListWritten(const TJob& job, const std::vector<TOutputName>& names) {
  TInputReport* report = CurrentReport();
  if (!job.Options.Verbose && report == nullptr) return;
  for (const TOutputName& name : names) {
    const std::string file = job.Options.OutputDir + "/" + name.Name;
    struct stat st;
    const long long size = stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    if (job.Options.Verbose)
      job.Terminal.Message("wrote " + file + " (" + std::to_string(size) + " bytes)");
    if (report != nullptr)
      report->Files.push_back({file, static_cast<std::uint64_t>(std::max(size, 0LL))});
  }
}

// Says a note about label (the input or one of its pages) unless --quiet, and reports it.
void Note(const TJob& job, const std::string& label, const std::string& text) {
  if (!job.Options.Quiet) job.Terminal.Message(label + ": " + text);
  if (TInputReport* report = CurrentReport()) report->Note(label, text);
}

void WritePage(const TJob& job, const std::vector<TOutputName>& names,
               const std::function<void(const TCreate&)>& separate);

// Separates one page of a picture file, loaded into image, and writes and commits its files.
void SeparatePage(const TJob& job, const std::string& path, const std::string& label,
                  std::size_t number, Dvcmyk::TDvCMYKImage& image, const TPictureInfo& info,
                  unsigned page, TWorker& worker) {
  const TSeparateOptions& options = job.Options;
  const Vcl::TBitmap& source = *image.GetPicture()->GetBitmap();
  if (source.GetWidth() < 1 || source.GetHeight() < 1) throw EInputError("the picture is empty");
  image.SetBounds(0, 0, source.GetWidth(), source.GetHeight());
  const std::vector<TOutputName> names = OutputNames(path, options, page, info.Pages);
  WritePage(job, names, [&](const TCreate& create) {
    SeparateImage(job, label, number, image, info, names, create, worker);
  });
}

// Has separate write names through the create it is given, and commits them: to standard output
// with -o -, else as one set of files.
void WritePage(const TJob& job, const std::vector<TOutputName>& names,
               const std::function<void(const TCreate&)>& separate) {
  const TSeparateOptions& options = job.Options;
  if (options.ToStdout) {
    Vcl::TMemoryStream memory;
    separate([&](const std::string&) -> Vcl::TStream& { return memory; });
    WriteStdout(memory.GetBytes());
    if (options.Verbose) {
      job.Terminal.Message("wrote " + std::to_string(memory.GetBytes().size()) +
                           " bytes to standard output");
    }
    return;
  }
  TOutputSet outputs(options.OutputDir, job.Inputs, options.NoClobber);
  WriteInto(outputs, separate);
  outputs.Commit();
  ListWritten(job, names);
}

// ---- Pictures read as channels, not through the component ----------------------------------

// Returns the picture a CMYK page prints as by the rule's printing model (each ink taken from
// white paper, black from all three), for the preview's first panel.
void PrintedPicture(const TPlates& plates, Vcl::TBitmap& picture) {
  const std::int32_t width = plates[0]->GetWidth();
  const std::int32_t height = plates[0]->GetHeight();
  picture.SetPixelFormat(Vcl::pf24bit);
  picture.SetSize(width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* out = picture.GetScanline(y);
    const std::uint8_t* c = plates[0]->GetScanline(y);
    const std::uint8_t* m = plates[1]->GetScanline(y);
    const std::uint8_t* ye = plates[2]->GetScanline(y);
    const std::uint8_t* k = plates[3]->GetScanline(y);
    for (std::size_t at = 0; at < 3 * static_cast<std::size_t>(width); at += 3) {
      const auto paper = [&](unsigned ink) {
        return static_cast<std::uint8_t>(ink > 255 ? 0 : 255 - ink);
      };
      out[at] = paper(ye[at] + k[at]);
      out[at + 1] = paper(m[at] + k[at]);
      out[at + 2] = paper(c[at] + k[at]);
    }
  }
}

// Fills plates, at the picture's size, from its channels on up to threads threads, a band of rows
// each: the inks of a CMYK picture as they are (8-bit ones widened by 257), the 16-bit rule's of a
// grey or RGB one.
TPlates16 ChannelsToPlates16(const TChannelImage& channels, int threads) {
  TPlates16 plates;
  const std::uint32_t width = channels.Width;
  const std::uint32_t height = channels.Height;
  SizePlates16(plates, width, height);
  constexpr std::uint32_t kBand = 64;
  RunOnPool(0, (height + kBand - 1) / kBand, threads, {}, [&](std::uint32_t band, std::size_t) {
    std::vector<std::uint16_t> row(std::size_t{width} * channels.Channels);
    for (std::uint32_t y = band * kBand; y < std::min(height, (band + 1) * kBand); ++y) {
      const std::uint8_t* in = channels.Row(y);
      if (channels.Depth == 16) {
        std::memcpy(row.data(), in, row.size() * 2);
      } else {
        for (std::size_t i = 0; i < row.size(); ++i)
          row[i] = static_cast<std::uint16_t>(in[i] * 257);
      }
      if (channels.Channels == 4) {
        for (int i = 0; i < 4; ++i) {
          std::uint16_t* out = plates[i].Row(y);
          for (std::uint32_t x = 0; x < width; ++x)
            out[x] = row[4 * x + static_cast<std::size_t>(i)];
        }
      } else {
        Separation::SeparateRow16(row.data(), channels.Channels, width, plates[0].Row(y),
                                  plates[1].Row(y), plates[2].Row(y), plates[3].Row(y));
      }
    }
  });
  return plates;
}

// Fills plates, at the picture's size, from its channels through the output profile on the pool:
// a grey or RGB picture from its own profile at 16 bits, a CMYK one from its embedded profile.
// The samples come out at depth bits (8-bit ones widened by 257), as LittleCMS gives them.
// Returns false, the plates untouched, for a CMYK picture without a profile.
bool ProfileChannels(const TJob& job, const TChannelImage& channels, const TPictureInfo& info,
                     unsigned depth, TPlates16& plates,
                     const std::function<void(const std::string&)>& note) {
  const bool cmyk = channels.Channels == 4;
  const bool wide = channels.Depth == 16;
  bool assumed = false;
  std::shared_ptr<const TColourTransform> transform;
  bool as_grey = !cmyk && channels.Channels == 1;
  try {
    TColourProfile source;
    if (cmyk) {
      if (!CmykPictureProfile(info, source)) return false;
    } else {
      source = PictureProfile(info, channels.Channels == 1, assumed);
      as_grey = as_grey && source.IsGrey();
    }
    const std::uint32_t in_layout = cmyk      ? (wide ? kLayoutCmyk16 : kLayoutCmyk8)
                                    : as_grey ? kLayoutGrey16
                                              : kLayoutRgb16;
    transform =
        CachedTransform(source, in_layout, *job.Profile, depth == 16 ? kLayoutCmyk16 : kLayoutCmyk8,
                        static_cast<TRenderingIntent>(job.Options.Intent), job.Options.BlackPoint);
  } catch (const Vcl::EInvalidGraphic& e) {
    throw EInputError(e.Message());
  }
  if (assumed) note("no colour profile: taken as sRGB");
  const std::uint32_t width = channels.Width;
  const std::uint32_t height = channels.Height;
  SizePlates16(plates, width, height);
  // A grey picture whose profile is an RGB one (sRGB, gamma) goes in as three equal samples.
  const bool spread = channels.Channels == 1 && !as_grey;
  constexpr std::uint32_t kBand = 32;
  RunOnPool(0, (height + kBand - 1) / kBand, job.EncoderThreads, {},
            [&](std::uint32_t band, std::size_t) {
              std::vector<std::uint16_t> rgb(spread ? 3 * std::size_t{width} : 0);
              std::vector<std::uint16_t> out16(depth == 16 ? 4 * std::size_t{width} : 0);
              std::vector<std::uint8_t> out8(depth == 16 ? 0 : 4 * std::size_t{width});
              for (std::uint32_t y = band * kBand; y < std::min(height, (band + 1) * kBand); ++y) {
                const void* in = channels.Row(y);
                if (spread) {
                  const auto* grey = reinterpret_cast<const std::uint16_t*>(channels.Row(y));
                  for (std::uint32_t x = 0; x < width; ++x)
                    rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = grey[x];
                  in = rgb.data();
                }
                if (depth == 16) {
                  transform->Run(in, out16.data(), width);
                } else {
                  transform->Run(in, out8.data(), width);
                }
                for (int i = 0; i < 4; ++i) {
                  std::uint16_t* out = plates[i].Row(y);
                  for (std::uint32_t x = 0; x < width; ++x) {
                    const std::size_t at = 4 * std::size_t{x} + static_cast<std::size_t>(i);
                    out[x] = depth == 16 ? out16[at] : static_cast<std::uint16_t>(out8[at] * 257);
                  }
                }
              }
            });
  return true;
}

// Fills the worker's plates, 24-bit at the plates' size, with the plates rounded to 8 bits.
void NarrowPlates(const TPlates16& plates, int threads, TWorker& worker) {
  const auto width = static_cast<std::int32_t>(plates[0].Width);
  const auto height = static_cast<std::int32_t>(plates[0].Height);
  if (worker.Width != width || worker.Height != height) {
    for (auto& plate : worker.Plates) {
      plate = std::make_unique<Vcl::TBitmap>();
      plate->SetPixelFormat(Vcl::pf24bit);
      plate->SetSize(width, height);
    }
    worker.Width = width;
    worker.Height = height;
  }
  constexpr std::int32_t kBand = 64;
  RunOnPool(0, static_cast<std::uint32_t>((height + kBand - 1) / kBand), threads, {},
            [&](std::uint32_t band, std::size_t) {
              const std::int32_t y0 = static_cast<std::int32_t>(band) * kBand;
              for (std::int32_t y = y0; y < std::min(height, y0 + kBand); ++y) {
                for (int i = 0; i < 4; ++i) {
                  const std::uint16_t* in = plates[i].Row(static_cast<std::uint32_t>(y));
                  std::uint8_t* out = worker.Plates[i]->GetScanline(y);
                  for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                    const auto v = static_cast<std::uint8_t>((in[x] * 255u + 32767u) / 65535u);
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
                  }
                }
              }
            });
}

// Turns a 16-bit plate as ApplyOrientation turns a bitmap: its high and low bytes as the two
// bitmaps' inks, so that the pixels go where an 8-bit plate's go.
void OrientPlate16(TPlate16& plate, int orientation) {
  std::array<Vcl::TBitmap, 2> halves;
  for (int h = 0; h < 2; ++h) {
    halves[h].SetPixelFormat(Vcl::pf24bit);
    halves[h].SetSize(static_cast<std::int32_t>(plate.Width),
                      static_cast<std::int32_t>(plate.Height));
    for (std::uint32_t y = 0; y < plate.Height; ++y) {
      std::uint8_t* out = halves[h].GetScanline(static_cast<std::int32_t>(y));
      const std::uint16_t* in = plate.Row(y);
      for (std::uint32_t x = 0; x < plate.Width; ++x)
        out[3 * x] = static_cast<std::uint8_t>(h == 0 ? in[x] >> 8 : in[x]);
    }
    ApplyOrientation(halves[h], orientation);
  }
  plate.Width = static_cast<std::uint32_t>(halves[0].GetWidth());
  plate.Height = static_cast<std::uint32_t>(halves[0].GetHeight());
  for (std::uint32_t y = 0; y < plate.Height; ++y) {
    const std::uint8_t* high = halves[0].GetScanline(static_cast<std::int32_t>(y));
    const std::uint8_t* low = halves[1].GetScanline(static_cast<std::int32_t>(y));
    std::uint16_t* out = plate.Row(y);
    for (std::uint32_t x = 0; x < plate.Width; ++x)
      out[x] = static_cast<std::uint16_t>(high[3 * x] << 8 | low[3 * x]);
  }
}

// Writes and commits the files of one page read as its channels: a picture already in CMYK, whose
// channels are the plates as they are, or a 16-bit one with --depth 16, separated by the 16-bit
// rule; with a profile, both are converted through it instead (but a CMYK one without a profile
// of its own). The component does not see it.
void SeparateChannelsPage(const TJob& job, const std::string& path, const std::string& label,
                          std::size_t number, const TChannelImage& channels,
                          const TPictureInfo& info, unsigned page, TWorker& worker) {
  const TSeparateOptions& options = job.Options;
  const auto note = [&](const std::string& text) { Note(job, label, text); };
  // A CMYK picture without a profile has no colours to convert from.
  const bool profiled = job.Profile && !(channels.Channels == 4 && info.Profile.empty() &&
                                         info.ProfileDamage.empty());
  if (channels.Channels == 4 && job.Profile && !profiled) {
    note("already CMYK without a colour profile: its channels are taken as the profile's inks");
  } else if (channels.Channels == 4 && !job.Profile) {
    note("already CMYK: its channels are the plates");
  }
  if (channels.Depth == 16 && options.Depth == 8 && !profiled) {
    Note(job, label, "16-bit channels reduced to 8 bits");
  }
  const std::vector<TOutputName> names = OutputNames(path, options, page, info.Pages);
  const std::uint64_t width = channels.Width;
  const std::uint64_t height = channels.Height;
  const bool swap = options.AutoOrient && SwapsAxes(info.Orientation);
  CheckPlatesFit(options, names, swap ? height : width, swap ? width : height);
  // Beyond the 8-bit job: the four 16-bit plates, and their copies while they are written.
  const std::uint64_t need = JobBytes(width * height) + 16 * width * height;
  if (worker.Reserved < need) Reserve(job.Budget, worker, need);
  const bool phases = width * height >= kProgressPixels;
  if (phases) job.Terminal.Phase(number, job.Total, label, "separating", -1);
  TPlates16 wide;
  if (!profiled || !ProfileChannels(job, channels, info, options.Depth, wide, note))
    wide = ChannelsToPlates16(channels, job.EncoderThreads);
  NarrowPlates(wide, job.EncoderThreads, worker);
  CheckInterrupted();
  Vcl::TBitmap picture;
  const TWriteInfo write_info = OrientPlates(options, info, picture, worker);
  if (options.Depth == 16 && options.AutoOrient && info.Orientation > 1) {
    for (TPlate16& plate : wide) OrientPlate16(plate, info.Orientation);
  }
  if (options.Depth != 16) wide = {};
  const TPlates plates{worker.Plates[0].get(), worker.Plates[1].get(), worker.Plates[2].get(),
                       worker.Plates[3].get()};
  if (options.Preview) PrintedPicture(plates, picture);
  WritePage(job, names, [&](const TCreate& create) {
    TBinding binding(nullptr, worker);
    WriteFiles(job, label, number, phases, picture, binding, names, create, write_info,
               options.Depth == 16 ? &wide : nullptr);
  });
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
void SeparateForm(const TJob& job, const std::string& path, std::size_t number, Vcl::TStream& input,
                  TWorker& worker) {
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
    const TScopedNotes pictureNotes([&](const std::string& note) { Note(job, path, note); });
    // A big form takes a while to read: a stop ends the read too.
    form = Vcl::ReadAnyForm(tree, &notes, CheckInterrupted);
    for (const std::string& note : notes) {
      if (!options.Quiet) job.Terminal.Message(note);
      if (TInputReport* report = CurrentReport()) report->Notes.push_back(note);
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
  if (TInputReport* report = CurrentReport()) report->Pages = static_cast<unsigned>(images.size());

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
  if (!options.Profile.empty()) {
    // Profile mode reads them.
  } else if (info.ForeignProfile) {
    note("its colour profile is ignored: the rule reads the stored numbers");
  } else if (info.Gamma && std::abs(*info.Gamma - 2.2) > 0.1) {
    char gamma[32];
    std::snprintf(gamma, sizeof gamma, "%.2f", *info.Gamma);
    note(std::string("its gamma ") + gamma + " is ignored: the rule reads the stored numbers");
  }
  if (info.JfifXDpi > 0) {
    // As ImageMagick and libvips read it; the other programs that show the file may not.
    const auto dpi = [](double x, double y) {
      return std::to_string(std::lround(x)) +
             (std::lround(x) == std::lround(y) ? "" : " x " + std::to_string(std::lround(y))) +
             " dpi";
    };
    note("its EXIF resolution " + dpi(info.XDpi, info.YDpi) + " is used, not its JFIF density " +
         dpi(info.JfifXDpi, info.JfifYDpi));
  }
  if (info.Orientation > 1 && !options.AutoOrient && options.Format == TPlateFormat::Bmp &&
      std::count(options.Plates.begin(), options.Plates.end(), true) > 0) {
    note("BMP plates cannot hold its EXIF orientation (" + std::to_string(info.Orientation) +
         "); use --auto-orient to turn the pixels instead");
  }
}

}  // namespace

void SeparateOne(const TJob& job, const std::string& path, std::size_t number, TWorker& worker) {
  const TSeparateOptions& options = job.Options;
  const std::string label = path == "-" ? "stdin" : path;
  const std::unique_ptr<Vcl::TStream> stream = OpenPictureInput(path);
  if (IsFormFile(*stream)) return SeparateForm(job, path, number, *stream, worker);
  if (!options.ToStdout) {
    TOutputSet outputs(options.OutputDir, job.Inputs);
    outputs.CheckFolder();
  }
  const TPictureInfo info = ReadPictureInfo(*stream);
  if (TInputReport* report = CurrentReport()) report->Pages = info.Pages;
  const auto note = [&](const std::string& text) { Note(job, label, text); };
  if (info.Pages > 1 && !options.Name.empty() &&
      !TNameTemplate(options.Name).Has(TNameTemplate::TField::Page)) {
    throw EInputError("has " + std::to_string(info.Pages) +
                      " pages, whose files would share their names: put {page} in --name");
  }
  if (info.Pages > 1 && options.ToStdout) {
    throw EInputError("has " + std::to_string(info.Pages) + " pages: -o - writes only one file");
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
      TChannelImage channels;
      bool as_channels = false;
      try {
        const TScopedNotes notes([&](const std::string& text) { Note(job, page_label, text); });
        const TScopedPage scoped_page(page);
        stream->SetPosition(0);
        const bool phases = stream->GetSize() >= static_cast<std::int64_t>(kProgressBytes);
        TProgressStream progress(*stream, [&](int percent) {
          if (phases) job.Terminal.Phase(number, job.Total, page_label, "reading", percent);
        });
        // A CMYK picture is read as its channels, which TPicture would refuse, and so is a
        // 16-bit one with --depth 16 or a profile, which TPicture would reduce.
        as_channels = ReadPictureChannels(progress, channels, job.Profile ? 16 : options.Depth);
        if (!as_channels) {
          progress.SetPosition(0);
          picture.LoadFromStream(progress);
        }
        // A reader that maps its file reads little through the stream.
        if (phases) job.Terminal.Phase(number, job.Total, page_label, "reading", 100);
      } catch (const Vcl::Exception& e) {
        CheckInterrupted();
        throw EInputError(LoadMessage(path, e.Message()));
      }
      CheckInterrupted();
      if (as_channels) {
        SeparateChannelsPage(job, path, page_label, number, channels, info, page, worker);
      } else {
        SeparatePage(job, path, page_label, number, *image, info, page, worker);
      }
    } catch (const EInputError& e) {
      if (info.Pages == 1) throw;
      job.Terminal.Message(page_label + ": " + e.Message() + "; this page is not separated");
      if (TInputReport* report = CurrentReport())
        report->Note(page_label, e.Message() + "; this page is not separated");
      ++failed_pages;
    }
  }
  if (failed_pages > 0) {
    throw EInputError(std::to_string(failed_pages) + " of its " + std::to_string(info.Pages) +
                      " pages could not be separated");
  }
}

}  // namespace Tintsep
