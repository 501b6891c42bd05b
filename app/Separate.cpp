#include "Separate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

#include "Dvcmyk.h"
#include "Filer.h"
#include "FormFormats.h"
#include "Formats.h"
#include "Forms.h"
#include "Graphics.h"
#include "Input.h"
#include "Interrupt.h"
#include "Output.h"
#include "Preview.h"
#include "Registry.h"
#include "SysUtils.h"
#include "Windows.h"

namespace Tintsep {

namespace {

using TPlates = std::array<const Vcl::TBitmap*, 4>;
using TStreams = std::array<Vcl::TStream*, 4>;

// ---- Writing the files ----------------------------------------------------------------------

// Runs the four jobs at once and raises the first failure, after all have ended.
void RunFour(const std::array<std::function<void()>, 4>& jobs) {
  std::array<std::exception_ptr, 4> errors{};
  std::array<std::thread, 3> threads;
  for (int i = 0; i < 3; ++i) {
    threads[i] = std::thread([&, i] {
      try {
        jobs[i]();
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
  }
  try {
    jobs[3]();
  } catch (...) {
    errors[3] = std::current_exception();
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

void WritePlates(TPlateFormat format, const TPlates& plates, const TStreams& streams, int threads) {
  switch (format) {
    case TPlateFormat::Png:
      WritePlatesPng(plates, streams, threads);
      return;
    case TPlateFormat::Tiff: {
      // The four at once, sharing the threads.
      const int each = std::max(1, threads / 4);
      RunFour({[&] { WritePlateTiff(*plates[0], *streams[0], each); },
               [&] { WritePlateTiff(*plates[1], *streams[1], each); },
               [&] { WritePlateTiff(*plates[2], *streams[2], each); },
               [&] { WritePlateTiff(*plates[3], *streams[3], each); }});
      return;
    }
    case TPlateFormat::Bmp:
      // The plates' own bytes, as the bitmap stores them.
      RunFour({[&] { plates[0]->SaveToStream(*streams[0]); },
               [&] { plates[1]->SaveToStream(*streams[1]); },
               [&] { plates[2]->SaveToStream(*streams[2]); },
               [&] { plates[3]->SaveToStream(*streams[3]); }});
      return;
  }
}

// ---- Memory ---------------------------------------------------------------------------------

// Bytes one input needs while it is separated and written, beyond its picture: four 24-bit
// plates and room for the encoders and the preview.
std::uint64_t JobBytes(std::uint64_t pixels) { return 13 * pixels + (8u << 20); }

// Keeps several big pictures from being worked on at once when their plates would not fit in
// memory together. One job may always run, however big.
class TMemoryBudget {
 public:
  explicit TMemoryBudget(std::uint64_t bytes) : limit_(bytes) {}
  void Acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return in_use_ == 0 || in_use_ + bytes <= limit_; });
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

std::uint64_t MemoryForJobs() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 4ull << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 2;
}

// One worker's plates, kept from one input to the next of the same size so that their memory is
// not fetched fresh from the system each time.
struct TWorker {
  std::array<std::unique_ptr<Vcl::TBitmap>, 4> Plates;
  std::int32_t Width = -1;
  std::int32_t Height = -1;
  std::uint64_t Reserved = 0;
};

// ---- The question ---------------------------------------------------------------------------

// The input this thread is working on, for the prompt, and the last answer it was given.
thread_local std::string tl_input;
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

// Returns a loader's message without a leading "PATH: ", in the words tintsep uses.
std::string LoadMessage(const std::string& path, std::string message) {
  if (message.starts_with(path + ": ")) message.erase(0, path.size() + 2);
  if (message.find("Unknown picture file format") != std::string::npos) {
    return "not a picture (unknown file format)";
  }
  return message;
}

struct TJob {
  const TSeparateOptions& Options;
  int EncoderThreads;  // threads each input may compress with
  const std::vector<TFileId>& Inputs;
  TMemoryBudget& Budget;
  TTerminal& Terminal;
};

std::string Stem(const std::string& path) {
  std::string name = path;
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
    name.erase(dot);
  }
  return name;
}

// Returns the names of the files of one picture: the plates, then the CMYK TIFF and the preview
// when asked for.
std::vector<std::string> NamesForStem(const std::string& stem, const TSeparateOptions& options) {
  const std::string ext = PlateExtension(options.Format);
  std::vector<std::string> names;
  for (const char* ink : {"C", "M", "Y", "K"}) names.push_back(stem + "-" + ink + "." + ext);
  if (options.Cmyk) names.push_back(stem + "-cmyk.tif");
  if (options.Preview) names.push_back(stem + "-preview.png");
  return names;
}

// Separates the picture of image at the image's own Width x Height into the named files of
// outputs (C, M, Y, K, then the CMYK TIFF and the preview when asked for); label names the
// picture in the question and the errors. The caller commits the files.
void SeparateImage(const TJob& job, const std::string& label, Dvcmyk::TDvCMYKImage* image,
                   TOutputSet& outputs, const std::vector<std::string>& names, TWorker& worker) {
  const TSeparateOptions& options = job.Options;
  Vcl::TPicture& picture = *image->GetPicture();
  Vcl::TBitmap& source = *picture.GetBitmap();
  const std::int32_t width = image->GetWidth();
  const std::int32_t height = image->GetHeight();
  if (source.Empty()) throw EInputError("the picture is empty");
  if (width < 1 || height < 1)
    throw EInputError("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels: nothing to separate");

  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (worker.Width != width || worker.Height != height) {
    job.Budget.Release(worker.Reserved);
    worker.Reserved = 0;
    for (auto& plate : worker.Plates) plate.reset();
    job.Budget.Acquire(JobBytes(pixels));
    worker.Reserved = JobBytes(pixels);
    for (auto& plate : worker.Plates) plate = std::make_unique<Vcl::TBitmap>();
    worker.Width = width;
    worker.Height = height;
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
  } unbind{image};
  image->SetCBitMap(worker.Plates[0].get());
  image->SetMBitMap(worker.Plates[1].get());
  image->SetYBitMap(worker.Plates[2].get());
  image->SetKBitMap(worker.Plates[3].get());

  const std::string before = DescribeFormat(source);
  tl_input = label;
  tl_answer = 0;
  image->Convert();
  CheckInterrupted();
  if (picture.GetBitmap()->GetPixelFormat() != Vcl::pf24bit) {
    if (tl_answer == Vcl::IDCANCEL) {
      throw EInputError("picture is not 24-bit (" + before + "); conversion was cancelled");
    }
    throw EInputError("picture is not 24-bit (" + before +
                      "); conversion was not confirmed (use --yes)");
  }

  const TPlates plates{worker.Plates[0].get(), worker.Plates[1].get(), worker.Plates[2].get(),
                       worker.Plates[3].get()};
  try {
    TStreams streams{};
    for (int i = 0; i < 4; ++i) streams[i] = &outputs.Create(names[i]);
    std::size_t next = 4;
    WritePlates(options.Format, plates, streams, job.EncoderThreads);
    if (options.Cmyk) WriteCmykTiff(plates, outputs.Create(names[next++]), job.EncoderThreads);
    if (options.Preview) {
      Vcl::TBitmap sheet;
      DrawPreview(*picture.GetBitmap(), plates, sheet);
      WriteRgbPng(sheet, outputs.Create(names[next++]), job.EncoderThreads);
    }
    outputs.CheckStreams();
  } catch (const EOutputError&) {
    throw;
  } catch (const std::exception&) {
    // A writer that stopped on a failed write says so less precisely than the stream's errno.
    outputs.CheckStreams();
    throw;
  }
}

// True when the stream, at its start, holds a form file: binary, or text beginning "object".
bool IsFormFile(Vcl::TStream& input) {
  std::uint8_t head[16] = {};
  const std::int64_t n = input.Read(head, sizeof head);
  input.SetPosition(0);
  const std::span<const std::uint8_t> bytes(head, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
  if (Vcl::IsBinaryForm(bytes)) return true;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  for (std::string_view word : {"object ", "inherited ", "inline "})
    if (text.size() >= word.size() && Vcl::SameText(text.substr(0, word.size()), word)) return true;
  return false;
}

// Separates every TDvCMYKImage on a form file at its own size; the files of all of them are
// committed together, or none.
void SeparateForm(const TJob& job, const std::string& path, Vcl::TStream& input, TWorker& worker) {
  std::unique_ptr<Vcl::TComponent> form;
  try {
    const std::vector<std::uint8_t> bytes = Vcl::ReadFormBytes(input, path);
    std::vector<std::string> notes;
    const TScopedNotes pictureNotes(
        [&](const std::string& note) { job.Terminal.Message(path + ": " + note); });
    form = Vcl::ReadAnyForm(Vcl::ParseForm(bytes, path), &notes);
    for (const std::string& note : notes) job.Terminal.Message(note);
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

  TOutputSet outputs(job.Options.OutputDir, job.Inputs);
  outputs.CheckFolder();
  std::vector<std::vector<std::string>> names;
  for (Dvcmyk::TDvCMYKImage* image : images) {
    if (image->GetName().empty()) throw EInputError("a TDvCMYKImage on the form has no name");
    names.push_back(NamesForStem(Stem(path) + "-" + image->GetName(), job.Options));
    for (const std::string& name : names.back()) outputs.CheckTarget(name);
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    try {
      SeparateImage(job, path + " (" + images[i]->GetName() + ")", images[i], outputs, names[i],
                    worker);
    } catch (const EInputError& e) {
      throw EInputError(images[i]->GetName() + ": " + e.Message());
    }
  }
  outputs.Commit();
}

void SeparateOne(const TJob& job, const std::string& path, TWorker& worker) {
  const TSeparateOptions& options = job.Options;
  std::unique_ptr<Vcl::TStream> input = OpenInput(path);
  if (IsFormFile(*input)) return SeparateForm(job, path, *input, worker);
  TOutputSet outputs(options.OutputDir, job.Inputs);
  outputs.CheckFolder();
  const std::vector<std::string> names = OutputNames(path, options);
  for (const std::string& name : names) outputs.CheckTarget(name);

  Vcl::TForm form(nullptr);
  auto* image = new Dvcmyk::TDvCMYKImage(&form);
  Vcl::TPicture& picture = *image->GetPicture();
  try {
    const TScopedNotes notes(
        [&](const std::string& note) { job.Terminal.Message(path + ": " + note); });
    picture.LoadFromStream(*input);
  } catch (const Vcl::Exception& e) {
    CheckInterrupted();
    throw EInputError(LoadMessage(path, e.Message()));
  }
  input.reset();
  CheckInterrupted();
  const Vcl::TBitmap& source = *picture.GetBitmap();
  if (source.GetWidth() < 1 || source.GetHeight() < 1) throw EInputError("the picture is empty");
  image->SetBounds(0, 0, source.GetWidth(), source.GetHeight());
  SeparateImage(job, path, image, outputs, names, worker);
  outputs.Commit();
}

}  // namespace

std::vector<std::string> OutputNames(const std::string& input, const TSeparateOptions& options) {
  return NamesForStem(Stem(input), options);
}

int RunSeparate(const TSeparateOptions& options, TTerminal& terminal) {
  // From here on Ctrl-C and its kin stop the work cleanly.
  const TInterruptScope interrupt_scope;
  // A file-size limit then shows as EFBIG on the write that crosses it, not as a killed process.
  signal(SIGXFSZ, SIG_IGN);
  TOutputSet::InitFileMode();
  if (options.MaxPixels) Vcl::SetGraphicPixelLimit(*options.MaxPixels);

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
  RegisterPictureFormats();
  // Form files name the component class; an application registers the classes its forms hold.
  Vcl::RegisterClass(Dvcmyk::TDvCMYKImage::ClassInfo());

  const std::size_t total = options.Inputs.size();
  std::vector<TFileId> input_ids;
  for (const std::string& input : options.Inputs) {
    TFileId id;
    if (GetFileId(input, id)) input_ids.push_back(id);
  }
  // Two inputs with the same stem would write the same files: the later one is refused.
  std::vector<std::string> clash(total);
  {
    std::map<std::string, std::string> first;
    for (const std::string& input : options.Inputs) {
      const auto [it, inserted] = first.emplace(Stem(input), input);
      if (!inserted) clash[&input - options.Inputs.data()] = it->second;
    }
  }

  Vcl::TMessageBoxHandler handler;
  if (options.Yes) {
    handler = [](Vcl::HWND, const std::string&, const std::string&, Vcl::UINT) {
      tl_answer = Vcl::IDOK;
      return Vcl::IDOK;
    };
  } else if (CanAskQuestions()) {
    handler = [&terminal](Vcl::HWND, const std::string& text, const std::string& caption,
                          Vcl::UINT) {
      tl_answer = terminal.AskOkCancel(tl_input, caption, text, stdin) ? Vcl::IDOK : Vcl::IDCANCEL;
      return tl_answer;
    };
  }
  const Vcl::TMessageBoxHandler previous = Vcl::SetMessageBoxHandler(handler);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned jobs = options.Jobs ? options.Jobs : cores;
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, total));
  TMemoryBudget budget(MemoryForJobs());
  const TJob job{options, static_cast<int>(std::max(1u, cores / std::max(1u, jobs))), input_ids,
                 budget, terminal};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> started{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    TWorker worker;
    for (std::size_t i; !Interrupted() && (i = next++) < total;) {
      const std::string& input = options.Inputs[i];
      terminal.Progress(++started, total, input);
      try {
        if (!clash[i].empty()) {
          throw EInputError("its output files would be those of " + clash[i]);
        }
        SeparateOne(job, input, worker);
      } catch (const std::bad_alloc&) {
        if (!Interrupted()) terminal.Message(input + ": out of memory");
        failed = true;
      } catch (const std::exception& e) {
        // What fails once a stop was asked for is no fault of that file.
        if (!Interrupted()) terminal.Message(input + ": " + e.what());
        failed = true;
      }
    }
    budget.Release(worker.Reserved);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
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
  TTerminal terminal(stderr, StderrIsTerminal());
  return RunSeparate(options, terminal);
}

}  // namespace Tintsep
