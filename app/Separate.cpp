#include "Separate.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <optional>

#include "Cpu.h"
#include "Dvcmyk.h"
#include "Formats.h"
#include "Input.h"
#include "Interrupt.h"
#include "Job.h"
#include "Memory.h"
#include "Output.h"
#include "OutputNames.h"
#include "Parallel.h"
#include "Question.h"
#include "Report.h"
#include "vcl/Registry.h"

namespace Tintsep {

namespace {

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

// Says so on the terminal while it lives when the run waits for another's lock on a folder.
class TWaitNoticeScope {
 public:
  explicit TWaitNoticeScope(TTerminal& terminal) {
    TOutputSet::SetWaitNotice([&terminal](const std::string& folder) {
      terminal.Message("output folder " + folder + ": waiting for another tintsep writing into it");
    });
  }
  ~TWaitNoticeScope() { TOutputSet::SetWaitNotice({}); }
  TWaitNoticeScope(const TWaitNoticeScope&) = delete;
  TWaitNoticeScope& operator=(const TWaitNoticeScope&) = delete;
};

}  // namespace

int RunSeparate(const TSeparateOptions& options, TTerminal& terminal) {
  // From here on Ctrl-C and its kin stop the work cleanly.
  const TInterruptScope interrupt_scope;
  // A file-size limit then shows as EFBIG on the write that crosses it, not as a killed process.
  signal(SIGXFSZ, SIG_IGN);
  TOutputSet::InitFileMode();
  TOutputSet::SetSyncEveryFile(options.Sync);
  const TWaitNoticeScope wait_notice(terminal);
  if (options.MaxPixels) Vcl::SetGraphicPixelLimit(*options.MaxPixels);

  if (options.ToStdout && StandardDescriptorWasClosed(STDOUT_FILENO)) {
    // What stands in for it would swallow the file.
    terminal.Message("standard output is closed: -o - has nowhere to write");
    return 2;
  }
  if (options.Json && StandardDescriptorWasClosed(STDOUT_FILENO)) {
    terminal.Message("standard output is closed: --json has nowhere to write");
    return 2;
  }
  if (options.ToStdout && isatty(STDOUT_FILENO)) {
    // As gzip refuses: a picture's bytes would garble the terminal and be of no use there.
    terminal.Message(
        "standard output is a terminal: -o - writes a picture's bytes, so send them "
        "to a file or a program (> file, | program)");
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
    for (const std::string& note : recovery.Notes) terminal.Message(note);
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
  std::optional<TColourProfile> profile;
  if (!options.Profile.empty()) {
    // A profile that cannot be used is one problem of the command line, not one of every input.
    const std::string path = FindColourProfile(options.Profile);
    if (path.empty()) {
      terminal.Message(options.Profile +
                       ": no such colour profile (neither a file nor a name in the system's "
                       "colour folders)");
      return 2;
    }
    try {
      profile = LoadCmykProfile(path);
    } catch (const Vcl::Exception& e) {
      terminal.Message(e.Message());
      return 2;
    }
    // The output side of every picture's transform, made now: LittleCMS reads the profile's
    // tables only then, and a damaged one would fail each picture as if the picture were at fault.
    // The transform is the one of pictures without a profile, kept for them.
    const char* direction = "to it";
    try {
      CachedTransform(TColourProfile::Srgb(), kLayoutBgr8, *profile, kLayoutCmyk8,
                      static_cast<TRenderingIntent>(options.Intent), options.BlackPoint);
      direction = "from it for the preview's soft proof";
      if (options.Preview) {
        CachedTransform(*profile, kLayoutCmyk8, TColourProfile::Srgb(), kLayoutRgb8,
                        TRenderingIntent::Relative, false);
      }
    } catch (const Vcl::EInvalidGraphic&) {
      terminal.Message(path + ": colour profile is damaged (LittleCMS cannot convert " + direction +
                       ")");
      return 2;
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

  const TAnswerer answerer(options.Yes, terminal);

  const unsigned cores = UsableCores();
  unsigned jobs = options.Jobs ? options.Jobs : cores;
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, total));
  const int encoder_threads = static_cast<int>(std::max(1u, cores / std::max(1u, jobs)));
  if (options.Verbose) {
    terminal.Message(std::to_string(total) + (total == 1 ? " picture, " : " pictures, ") +
                     std::to_string(jobs) + " at a time, " + std::to_string(encoder_threads) +
                     " encoder thread" + (encoder_threads == 1 ? "" : "s") +
                     " each; usable cores: " + std::to_string(cores));
  }
  TMemoryBudget budget(MemoryForJobs());
  const TJob job{options,  encoder_threads, input_ids, budget,
                 terminal, total,           owners,    profile ? &*profile : nullptr};
  // A thread the system will not give only means fewer pictures at once; said once.
  std::atomic<bool> shortfall_told{false};
  SetThreadShortfallHandler([&](const std::string& reason) {
    if (!shortfall_told.exchange(true)) {
      terminal.Message("cannot start more threads (" + reason + "); working with fewer");
    }
  });
  TReportWriter reports(STDOUT_FILENO);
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
      TInputReport report;
      report.Input = input;
      report.Label = label;
      const TReportScope report_scope(options.Json ? &report : nullptr);
      std::string why;
      try {
        if (!clash[i].empty()) throw EInputError(clash[i]);
        SeparateOne(job, input, number, worker);
      } catch (const std::bad_alloc&) {
        why = "out of memory";
      } catch (const std::exception& e) {
        why = e.what();
        if (why.empty()) why = "failed";
      }
      // What fails once a stop was asked for is no fault of that file.
      if (!why.empty() && !Interrupted()) terminal.Message(label + ": " + why);
      if (!why.empty()) failed = true;
      if (options.Json) {
        reports.Input(report,
                      why.empty()     ? "ok"
                      : Interrupted() ? "interrupted"
                                      : "failed",
                      why.empty() || Interrupted() ? "" : why);
      }
    }
    budget.Release(worker.Reserved);
  });
  SetThreadShortfallHandler({});
  terminal.EndProgress();
  const int signal = InterruptSignal();
  int status = signal ? 128 + signal : failed ? 1 : 0;
  if (options.Json) reports.Summary(status);
  if (const int lost = reports.Lost()) {
    // A report that does not come is a failed output, as a plate that is not written is.
    terminal.Message("standard output: cannot write the --json report: " + ErrnoText(lost));
    if (status == 0) status = 1;
  }
  if (signal) terminal.Message("interrupted");
  return status;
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
