// The built tintsep under the faults a careful user meets: signals at any moment, a SIGKILL in the
// middle of renaming, closed descriptors, FIFOs, long names. Each case checks what the user is
// promised: the exit status, a message naming the file, every picture with all of its old files or
// all of its new ones, and no hidden file left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Output.h"
#include "TestFiles.h"
#include "TestPictures.h"

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

const std::string kTintsep = TINTSEP_BIN_DIR "/tintsep";
const fs::path kChart = fs::path(TINTSEP_SOURCE_DIR) / "testdata/sample/chart.png";
const fs::path kPngSuite = fs::path(TINTSEP_SUITES) / "pngsuite";
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
const std::string kInks = "CMYK";

enum class TStderr { File, Closed, BrokenPipe };

struct TSpawn {
  TStderr Err = TStderr::File;
  // Sent one after the other, each once the one before was taken, once tintsep catches them and
  // Moment has returned.
  std::vector<int> Signals;
  std::function<void()> Moment = [] {};
  // Standard input a pipe held open until the signals are sent, rather than /dev/null: an input
  // "-" then keeps tintsep from ending before them.
  bool HoldStdin = false;
  // With HoldStdin: written into that pipe first (within a pipe's 64 KiB, so that writing never
  // waits); the signals then wait until tintsep has taken all of it.
  std::string Stdin;
  // Then, once this holds of the process (looked at again and again until it does).
  std::function<bool(pid_t)> Ready;
  int TimeoutSeconds = 120;  // then SIGKILL, and the run counts as hung
};

struct TRun {
  int Status = -1;  // exit status, or 128 + the signal that ended it
  bool Hung = false;
  std::string Err;
};

// Waits until the masks of /proc/PID/status (SigCgt: caught, ShdPnd: waiting to be taken) pass
// want, or the process has ended; false when that takes longer than any loaded machine would.
bool WaitForSignalMasks(
    pid_t pid, const std::function<bool(std::uint64_t caught, std::uint64_t pending)>& want) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path);
    bool ended = !in;
    std::uint64_t caught = 0;
    std::uint64_t pending = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("State:") && line.find('Z') != std::string::npos) ended = true;
      if (line.starts_with("SigCgt:")) caught = std::stoull(line.substr(7), nullptr, 16);
      if (line.starts_with("ShdPnd:")) pending = std::stoull(line.substr(7), nullptr, 16);
    }
    if (ended || want(caught, pending)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // between looks
  }
  return false;
}

std::uint64_t Bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// Runs tintsep with stdin on /dev/null and returns how it ended.
TRun RunTintsep(const std::vector<std::string>& args, const TSpawn& spawn = {}) {
  std::vector<std::string> full{kTintsep};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char err_name[] = "/tmp/tintsep-robust-err.XXXXXX";
  const int err_fd = mkstemp(err_name);
  int pipe_fds[2] = {-1, -1};
  if (spawn.Err == TStderr::BrokenPipe) {
    EXPECT_EQ(pipe(pipe_fds), 0);
  }
  int stdin_fds[2] = {-1, -1};
  if (spawn.HoldStdin) {
    EXPECT_EQ(pipe2(stdin_fds, O_CLOEXEC), 0);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = spawn.HoldStdin ? stdin_fds[0] : open("/dev/null", O_RDONLY);
    dup2(in_fd, 0);
    dup2(err_fd, 1);
    switch (spawn.Err) {
      case TStderr::File:
        dup2(err_fd, 2);
        break;
      case TStderr::Closed:
        close(2);
        break;
      case TStderr::BrokenPipe:
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        break;
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (spawn.Err == TStderr::BrokenPipe) {
    close(pipe_fds[0]);  // nobody will ever read: the first message meets a broken pipe
    close(pipe_fds[1]);
  }
  if (spawn.HoldStdin) {
    close(stdin_fds[0]);
    EXPECT_LT(spawn.Stdin.size(), 65536u);
    EXPECT_EQ(write(stdin_fds[1], spawn.Stdin.data(), spawn.Stdin.size()),
              static_cast<ssize_t>(spawn.Stdin.size()));
  }
  // Whether tintsep has read all that was written to its standard input.
  const auto taken = [&] {
    int left = 0;
    return !spawn.HoldStdin || (ioctl(stdin_fds[1], FIONREAD, &left) == 0 && left == 0);
  };
  if (!spawn.Signals.empty()) {
    // A signal before the handlers are in place would end tintsep before it did anything.
    const std::uint64_t handled = Bit(SIGINT) | Bit(SIGTERM) | Bit(SIGHUP);
    EXPECT_TRUE(WaitForSignalMasks(pid, [&](std::uint64_t caught, std::uint64_t) {
      return (caught & handled) == handled;
    })) << "the handlers were never in place";
    spawn.Moment();
    const auto running = [pid] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
    };
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(spawn.TimeoutSeconds);
    while (!(taken() && (!spawn.Ready || spawn.Ready(pid))) && running() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (const int signal : spawn.Signals) {
      kill(pid, signal);
      // Two signals of a kind pending at once are one.
      EXPECT_TRUE(WaitForSignalMasks(
          pid, [&](std::uint64_t, std::uint64_t pending) { return (pending & Bit(signal)) == 0; }))
          << "signal " << signal << " was never taken";
    }
  }
  if (spawn.HoldStdin) close(stdin_fds[1]);
  TRun run;
  int status = 0;
  const int pid_fd = pidfd_open(pid, 0);
  EXPECT_GE(pid_fd, 0);
  pollfd ended{pid_fd, POLLIN, 0};
  if (poll(&ended, 1, spawn.TimeoutSeconds * 1000) != 1) {
    run.Hung = true;
    kill(pid, SIGKILL);
  }
  close(pid_fd);
  waitpid(pid, &status, 0);
  close(err_fd);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Err = ReadFile(err_name);
  unlink(err_name);
  return run;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// The hidden files in a folder: what tintsep must never leave behind.
std::vector<std::string> HiddenFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(".")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " '" + name + "'";
  return text;
}

class RobustnessTest : public TTempFolderTest {};

// A batch of small pictures, each with old plates of its own, and the plates a whole run gives.
struct TBatch {
  std::vector<std::string> Inputs;
  std::vector<std::string> Stems;
  std::map<std::string, std::string> New;  // plate name -> what it shows after a finished run

  static std::string Plate(const std::string& stem, int ink) {
    return stem + "-" + kInks[ink] + ".png";
  }
  static std::string Old(const std::string& stem, int ink) {
    return "old " + stem + " " + kInks[ink];
  }
  // Gives every picture old plates, or with everyOther only every other one (the rest then get
  // files of new names, which are not synced without --sync).
  void PutOldPlates(const fs::path& out, bool everyOther = false) const {
    for (std::size_t i = 0; i < Stems.size(); ++i) {
      for (int ink = 0; ink < 4; ++ink) {
        if (!everyOther || i % 2 == 0) {
          WriteFile(out / Plate(Stems[i], ink), Old(Stems[i], ink));
        } else {
          fs::remove(out / Plate(Stems[i], ink));
        }
      }
    }
  }
  // True when every plate is still the old one and nothing else is in the folder.
  bool Untouched(const fs::path& out) const {
    for (const std::string& stem : Stems) {
      for (int ink = 0; ink < 4; ++ink) {
        if (ReadFile(out / Plate(stem, ink)) != Old(stem, ink)) return false;
      }
    }
    return HiddenFiles(out).empty();
  }
  // Checks that every picture has all its old plates (or none, when it had none) or all its new
  // ones, and nothing is hidden.
  void ExpectWholeSets(const fs::path& out) const {
    int mixed = 0;
    for (const std::string& stem : Stems) {
      int olds = 0;
      int news = 0;
      int absent = 0;
      for (int ink = 0; ink < 4; ++ink) {
        const bool there = fs::exists(out / Plate(stem, ink));
        absent += !there;
        const std::string bytes = there ? ReadFile(out / Plate(stem, ink)) : std::string();
        olds += bytes == Old(stem, ink);
        news += there && Shown(out / Plate(stem, ink)) == New.at(Plate(stem, ink));
      }
      if (!(olds == 4 || news == 4 || absent == 4) && ++mixed <= 3) {
        ADD_FAILURE() << stem << ": " << olds << " old and " << news << " new plates of 4";
      }
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{}) << Joined(HiddenFiles(out));
  }
};

// Copies of a small picture (with a transparent one first, whose note is the first message) and
// the plates of an uninterrupted run.
TBatch MakeBatch(const fs::path& dir, int count) {
  TBatch batch;
  const std::string chart = ReadFile(kChart);
  fs::copy_file(kPngSuite / "basn6a08.png", dir / "p000.png");
  batch.Inputs.push_back(dir / "p000.png");
  batch.Stems.push_back("p000");
  for (int i = 1; i < count; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "p%03d", i);
    WriteFile(dir / (std::string(stem) + ".png"), chart);
    batch.Inputs.push_back(dir / (std::string(stem) + ".png"));
    batch.Stems.push_back(stem);
  }
  const fs::path reference = dir / "reference";
  fs::create_directory(reference);
  std::vector<std::string> args{"separate", "-j", "4", "-o", reference};
  args.insert(args.end(), batch.Inputs.begin(), batch.Inputs.end());
  const TRun run = RunTintsep(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  for (const std::string& stem : batch.Stems) {
    for (int ink = 0; ink < 4; ++ink) {
      batch.New[TBatch::Plate(stem, ink)] = Shown(reference / TBatch::Plate(stem, ink));
    }
  }
  return batch;
}

// The names made in or renamed into a folder from now on, as they come.
class TFolderWatch {
 public:
  explicit TFolderWatch(const fs::path& dir) : fd_(inotify_init1(IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0) << dir;
  }
  ~TFolderWatch() { close(fd_); }
  TFolderWatch(const TFolderWatch&) = delete;
  TFolderWatch& operator=(const TFolderWatch&) = delete;

  // Shows each name to done, renamed ones with renamed set, until done returns true; false when
  // no name comes for longer than any loaded machine would take.
  bool Until(const std::function<bool(const std::string& name, bool renamed)>& done) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, 60000) != 1) return false;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && done(event->name, (event->mask & IN_MOVED_TO) != 0)) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// ---- Signals at chosen moments -----------------------------------------------------------------

TEST_F(RobustnessTest, SignalsAtAnyMomentLeaveWholeSetsAndNoTemporaries) {
  const TBatch batch = MakeBatch(Dir("in"), 12);
  const fs::path out = Dir("out");
  struct Case {
    const char* name;
    std::vector<int> signals;
  };
  const std::vector<Case> cases = {{"SIGINT", {SIGINT}},
                                   {"SIGINT twice", {SIGINT, SIGINT}},
                                   {"SIGTERM", {SIGTERM}},
                                   {"SIGHUP", {SIGHUP}},
                                   {"SIGKILL", {SIGKILL}}};
  // Pictures whose four plates have all been renamed into place at least this many.
  const auto committed = [&](std::size_t count) {
    return [&batch, count](TFolderWatch& watch) {
      std::map<std::string, int> renamed;
      std::size_t whole = 0;
      return count == 0 || watch.Until([&](const std::string& name, bool moved) {
        const std::string stem = name.substr(0, name.rfind('-'));
        if (moved && std::count(batch.Stems.begin(), batch.Stems.end(), stem) == 1 &&
            ++renamed[stem] == 4) {
          ++whole;
        }
        return whole >= count;
      });
    };
  };
  struct Moment {
    const char* name;
    std::function<bool(TFolderWatch&)> reached;
  };
  // tintsep cannot end before the signals: its last input, standard input, is held open. The
  // moments are things that have happened, so that the signals meet the run past them however
  // busy the machine is.
  const std::vector<Moment> moments = {
      {"once the handlers are in place", committed(0)},
      {"once a first temporary is made",
       [](TFolderWatch& watch) {
         return watch.Until(
             [](const std::string& name, bool) { return name.starts_with(".tintsep-"); });
       }},
      {"once half of the pictures are in place", committed(batch.Stems.size() / 2)},
      {"while it waits for standard input, every file in place", committed(batch.Stems.size())},
  };
  for (const Moment& moment : moments) {
    // Both ways of putting files on the disk: every file synced (--sync), and only those that
    // replace one, with half of the pictures writing new names.
    const bool sync = (&moment - moments.data()) % 2 == 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + moment.name + (sync ? ", --sync" : ""));
      batch.PutOldPlates(out, /*everyOther=*/!sync);
      std::vector<std::string> args{"separate", "-j", "4", "-o", out};
      if (sync) args.push_back("--sync");
      args.insert(args.end(), batch.Inputs.begin(), batch.Inputs.end());
      args.push_back("-");
      TFolderWatch watch(out);
      TSpawn spawn;
      spawn.Signals = c.signals;
      spawn.HoldStdin = true;
      spawn.Moment = [&] { EXPECT_TRUE(moment.reached(watch)) << "never came"; };
      const TRun run = RunTintsep(args, spawn);
      const int signal = c.signals[0];
      ASSERT_FALSE(run.Hung);
      EXPECT_EQ(run.Status, 128 + signal) << run.Err;
      if (signal == SIGKILL) {
        // The next run into the folder finishes or undoes what the killed one left.
        const TRun next = RunTintsep({"separate", "-o", out, kChart});
        EXPECT_EQ(next.Status, 0) << next.Err;
        fs::remove(out / "chart-C.png");
        fs::remove(out / "chart-M.png");
        fs::remove(out / "chart-Y.png");
        fs::remove(out / "chart-K.png");
      } else {
        EXPECT_EQ(Count(run.Err, "tintsep: interrupted\n"), 1u) << run.Err;
      }
      batch.ExpectWholeSets(out);
    }
  }
}

// Ctrl-C while the question waits for an answer: the wait ends at once, as a cancel would.
TEST_F(RobustnessTest, CtrlCAtTheQuestionStopsAtOnce) {
  const fs::path out = Dir("out");
  const std::string input = kPngSuite / "basn3p08.png";
  std::vector<char*> argv;
  // -q: the picture's gamma note is not what this is about.
  const std::vector<std::string> args{kTintsep, "separate", "-q", "-o", out, input};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  bool signalled = false;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    // Nothing for two minutes is a hang: the child is ended so that the test fails, not waits.
    if (poll(&fd, 1, 120000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
    if (!signalled && shown.find("[O]K / [C]ancel / [A]ll? ") != std::string::npos) {
      kill(pid, SIGINT);
      signalled = true;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(signalled) << shown;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << shown;
  EXPECT_EQ(Count(shown, "tintsep: interrupted\r\n"), 1u) << shown;
  EXPECT_EQ(Count(shown, "basn3p08.png: "), 0u) << "reported as a fault of the file: " << shown;
  EXPECT_TRUE(fs::is_empty(out));
}

// ---- Standard input and output -----------------------------------------------------------------

struct TPiped {
  std::string Input = {};  // written to tintsep's standard input, a pipe ...
  bool KeepOpen = false;   // ... which then stays open, sending nothing more
  bool StdoutClosed = false;
  int Stdout = -1;  // standard output, when not the messages' file
  std::function<void(pid_t)> WhileRunning = {};
};

// Runs tintsep with a pipe as its standard input; a run still going after a generous limit is
// killed and counts as hung.
TRun RunWithStdinPipe(const std::vector<std::string>& args, const TPiped& piped) {
  std::vector<std::string> full{kTintsep};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char err_name[] = "/tmp/tintsep-robust-err.XXXXXX";
  const int err_fd = mkstemp(err_name);
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    if (piped.StdoutClosed) {
      close(1);
    } else if (piped.Stdout >= 0) {
      dup2(piped.Stdout, 1);
    } else {
      dup2(err_fd, 1);
    }
    dup2(err_fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  // A run that stops reading early must not end the test with SIGPIPE.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  for (std::size_t done = 0; done < piped.Input.size();) {
    const ssize_t n = write(in[1], piped.Input.data() + done, piped.Input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  signal(SIGPIPE, previous);
  if (!piped.KeepOpen) close(in[1]);
  if (piped.WhileRunning) piped.WhileRunning(pid);
  TRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.Hung = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (piped.KeepOpen) close(in[1]);
  close(err_fd);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Err = ReadFile(err_name);
  unlink(err_name);
  return run;
}

// True when a thread of process pid waits in a read of its standard input, or in a poll.
bool WaitsForInput(pid_t pid) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    std::string number, first;
    if (!(in >> number >> first) || number == "running") continue;
    const long call = std::strtol(number.c_str(), nullptr, 10);
    if (call == SYS_read && first == "0x0") return true;
    if (call == SYS_ppoll) return true;
#ifdef SYS_poll
    if (call == SYS_poll) return true;
#endif
  }
  return false;
}

TEST_F(RobustnessTest, CtrlCWhileStandardInputSendsNothingStopsAtOnce) {
  const fs::path out = Dir("out");
  bool waited = false;
  const TRun run = RunWithStdinPipe(
      {"separate", "-o", out, "-"},
      {.KeepOpen = true, .WhileRunning = [&](pid_t pid) {
         const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         while (!(waited = WaitsForInput(pid)) && std::chrono::steady_clock::now() < until) {
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
         kill(pid, SIGINT);
       }});
  ASSERT_TRUE(waited) << "tintsep never waited for its input";
  EXPECT_FALSE(run.Hung) << "Ctrl-C did not end the wait";
  EXPECT_EQ(run.Status, 130) << run.Err;
  EXPECT_EQ(run.Err, "tintsep: interrupted\n");
  EXPECT_TRUE(fs::is_empty(out));
}

// Returns what is left in the pipe fd reads, until every writer has closed it.
std::string Drain(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 60000) != 1) break;  // a writer that never ends: the test fails
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Standard output a pipe that the test reads only once it is full, or never: tintsep waits for
// the reader there, and a stop ends that wait however long the reader would take.
TEST_F(RobustnessTest, AStopEndsAWaitForTheReaderOfStandardOutput) {
  const fs::path out = Dir("out");
  // BMP plates: more bytes than a pipe holds.
  const std::vector<std::string> args{"separate", "--format", "bmp", "--plates", "K", kChart};
  std::vector<std::string> to_folder = args;
  to_folder.insert(to_folder.end(), {"-o", out});
  ASSERT_EQ(RunWithStdinPipe(to_folder, {}).Status, 0);
  const std::string plate = ReadFile(out / "chart-K.bmp");
  struct Row {
    const char* name;
    int signal;  // sent once the pipe is full; 0: the test reads it instead
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"read once full: every byte comes through", 0, 0, ""},
      {"Ctrl-C", SIGINT, 130, "tintsep: interrupted\n"},
      {"SIGTERM", SIGTERM, 128 + SIGTERM, "tintsep: interrupted\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const int capacity = fcntl(pipe_fds[0], F_GETPIPE_SZ);
    ASSERT_LT(capacity, static_cast<int>(plate.size()));
    bool full = false;
    std::string got;
    std::vector<std::string> to_stdout = args;
    to_stdout.insert(to_stdout.end(), {"-o", "-"});
    const TRun run = RunWithStdinPipe(
        to_stdout,
        {.Stdout = pipe_fds[1], .WhileRunning = [&](pid_t pid) {
           close(pipe_fds[1]);
           const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           int queued = 0;
           while (!(full = ioctl(pipe_fds[0], FIONREAD, &queued) == 0 && queued >= capacity) &&
                  std::chrono::steady_clock::now() < until) {
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
           }
           if (row.signal != 0) {
             kill(pid, row.signal);
           } else {
             got = Drain(pipe_fds[0]);
           }
         }});
    if (row.signal != 0) got = Drain(pipe_fds[0]);
    close(pipe_fds[0]);
    EXPECT_TRUE(full) << "the pipe never filled";
    EXPECT_FALSE(run.Hung) << "the stop did not end the wait";
    EXPECT_EQ(run.Status, row.status) << run.Err;
    EXPECT_EQ(run.Err, row.err);
    if (row.signal == 0) {
      EXPECT_TRUE(got == plate) << got.size() << " bytes of " << plate.size();
    } else {
      EXPECT_LT(got.size(), plate.size());
      EXPECT_TRUE(got == plate.substr(0, got.size())) << "not the plate's first bytes";
    }
  }
}

// Ctrl-C while a form is read (the form's read watches the stop: see the Filer's poll tests for
// where it stops in a form's parse). The form comes on standard input, which is held open after
// it, so that the read is still under way when the signal comes, however slowly the machine lets
// the test send it: tintsep stops with nothing written.
TEST_F(RobustnessTest, CtrlCWhileAFormIsReadStopsTheRead) {
  const fs::path out = Dir("out");
  // A binary form of a class the tool does not know, holding many unnamed menus.
  std::string form(
      "TPF0\x08TBigForm\x03"
      "Big\0",
      18);
  for (int i = 0; i < 4000; ++i) form += std::string("\x0aTPopupMenu\0\0\0", 14);
  TSpawn spawn;
  spawn.Signals = {SIGINT};
  spawn.HoldStdin = true;
  spawn.Stdin = form;
  const TRun run = RunTintsep({"separate", "-q", "-o", out, "-"}, spawn);
  EXPECT_FALSE(run.Hung);
  EXPECT_EQ(run.Status, 130) << run.Err;
  EXPECT_EQ(run.Err, "tintsep: interrupted\n");
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(RobustnessTest, StandardInputAndOutputGiveClearResults) {
  const std::string chart = ReadFile(kChart);
  struct Row {
    const char* name;
    std::vector<std::string> args;  // after "separate"
    TPiped piped;
    int status;
    bool written;  // the plates are in OUT
    std::string err;
  };
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Row rows[] = {
      {"a non-picture on standard input is refused before it ends",
       {"-o", "OUT", "-"},
       {.Input = "Dear printer, these are not pixels.\n" + std::string(100000, 'x'),
        .KeepOpen = true},
       1,
       false,
       "tintsep: stdin: not a picture (unknown file format; tintsep reads BMP, PNG, JPEG, TIFF, "
       "GIF, WebP and forms)\n"},
      {"-o - into a closed standard output is refused",
       {"--plates", "K", "-o", "-", "-"},
       {.Input = chart, .StdoutClosed = true},
       2,
       false,
       "tintsep: standard output is closed: -o - has nowhere to write\n"},
      {"--json into a closed standard output is refused",
       {"--json", "-o", "OUT", "-"},
       {.Input = chart, .StdoutClosed = true},
       2,
       false,
       "tintsep: standard output is closed: --json has nowhere to write\n"},
      {"a --json report that cannot be written fails the run",
       {"--json", "-o", "OUT", "-"},
       {.Input = chart, .Stdout = full},
       1,
       true,
       "tintsep: standard output: cannot write the --json report: disk full\n"},
      {"a picture on standard input is separated",
       {"-o", "OUT", "-"},
       {.Input = chart},
       0,
       true,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path out = Dir("out" + std::to_string(&row - rows));
    std::vector<std::string> args{"separate"};
    for (const std::string& arg : row.args) args.push_back(arg == "OUT" ? out.string() : arg);
    const TRun run = RunWithStdinPipe(args, row.piped);
    EXPECT_FALSE(run.Hung);
    EXPECT_EQ(run.Status, row.status) << run.Err;
    EXPECT_EQ(run.Err, row.err);
    EXPECT_EQ(!fs::is_empty(out), row.written);
  }
  close(full);
}

// ---- A SIGKILL half-way through renaming -------------------------------------------------------

// Returns the id of a process that has ended.
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::string HiddenName(pid_t pid, std::uint32_t tag, std::uint32_t number) {
  char name[64];
  std::snprintf(name, sizeof name, ".tintsep-%08x-%08x-%08x", static_cast<unsigned>(pid), tag,
                number);
  return name;
}

TEST_F(RobustnessTest, ASetLeftHalfRenamedByAKilledRunIsFinishedByTheNext) {
  const pid_t dead = DeadPid();
  const std::uint32_t tag = 0x5eed1234;
  enum class TSince { Nothing, FolderAtK, NewerSet };  // what happened after the kill
  struct Case {
    const char* name;
    bool torn;  // killed while writing the record, before any rename
    TSince since;
    const char* plates;   // what the plates other than a folder hold afterwards
    const char* message;  // part of stderr; empty: it tells of no set left half-renamed
  };
  const Case cases[] = {
      {"record written, two of four renamed", false, TSince::Nothing, "new",
       ": the files of 1 picture(s) left half-renamed by a killed run were completed"},
      {"record torn, nothing renamed", true, TSince::Nothing, "old", ""},
      {"record written, a folder has since taken the K plate's name", false, TSince::FolderAtK,
       "old",
       ": the files of 1 picture(s) left half-renamed by a killed run could not be completed; "
       "their old files are back"},
      {"record written, another run has since written the set", false, TSince::NewerSet, "newer",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = Dir("case" + std::to_string(&c - cases));
    // What the killed process left: old plates, the new C and M already in place (each with its
    // backup link), the new Y and K still hidden, the record, and a temporary of another set.
    std::vector<std::pair<std::string, std::string>> set;
    for (int ink = 0; ink < 4; ++ink) {
      const std::string plate = std::string("pic-") + kInks[ink] + ".png";
      WriteFile(out / plate, std::string("old ") + kInks[ink]);
      WriteFile(out / HiddenName(dead, tag, ink), std::string("new ") + kInks[ink]);
      set.emplace_back(HiddenName(dead, tag, ink), plate);
    }
    const std::string record = HiddenName(dead, tag, 9) + ".commit";
    WriteCommitRecord(out, record, set);
    if (c.torn) {
      fs::resize_file(out / record, fs::file_size(out / record) - 4);
    } else {
      for (int ink = 0; ink < 2; ++ink) {
        fs::create_hard_link(out / set[ink].second, out / (set[ink].first + ".old"));
        fs::rename(out / set[ink].first, out / set[ink].second);
      }
    }
    for (int ink = 0; ink < 4; ++ink) {
      if (c.since == TSince::NewerSet) {
        WriteFile(out / set[ink].second, std::string("newer ") + kInks[ink]);
      }
    }
    if (c.since == TSince::FolderAtK) {
      fs::remove(out / set[3].second);
      fs::create_directories(out / set[3].second / "something");
    }
    WriteFile(out / HiddenName(dead, tag, 10), "a temporary of a set never committed");
    // A file of a process that is still running (this one) stays.
    const std::string alive = HiddenName(getpid(), tag, 11);
    WriteFile(out / alive, "still being written");

    const TRun run = RunTintsep({"separate", "-o", out, kChart});
    EXPECT_EQ(run.Status, 0) << run.Err;
    for (int ink = 0; ink < 4; ++ink) {
      SCOPED_TRACE(kInks[ink]);
      const fs::path plate = out / set[ink].second;
      if (c.since == TSince::FolderAtK && ink == 3) {
        EXPECT_TRUE(fs::is_directory(plate));
      } else {
        EXPECT_EQ(ReadFile(plate), std::string(c.plates) + " " + kInks[ink]);
      }
      EXPECT_EQ(ReadFile(out / (std::string("chart-") + kInks[ink] + ".png")).substr(0, 8),
                kPngSignature);
    }
    EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{alive}) << Joined(HiddenFiles(out));
    if (*c.message) {
      EXPECT_NE(run.Err.find("output folder " + out.string() + c.message), std::string::npos)
          << run.Err;
    } else {
      EXPECT_EQ(run.Err.find("half-renamed"), std::string::npos) << run.Err;
    }
  }
}

// A file under a record's name that no tintsep wrote (here a sparse file of 3 GB) is not read
// whole: it is set aside with a note, and this run and the next go on.
TEST_F(RobustnessTest, WhatIsNoRecordBlocksNoRunIntoTheFolder) {
  const fs::path out = Dir("out");
  const fs::path record = out / (HiddenName(DeadPid(), 0x5eed1234, 9) + ".commit");
  const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
  close(fd);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const TRun tool = RunTintsep({"separate", "-o", out, kChart});
    EXPECT_EQ(tool.Status, 0) << tool.Err;
    if (run == 0) {
      EXPECT_TRUE(
          tool.Err.starts_with("tintsep: " + record.string() + ": larger than any commit record ("))
          << tool.Err;
      EXPECT_TRUE(tool.Err.ends_with("; not obeyed, set aside as " + record.string() + ".bad\n"))
          << tool.Err;
    } else {
      EXPECT_EQ(tool.Err, "");
    }
    EXPECT_EQ(ReadFile(out / "chart-K.png").substr(0, 8), kPngSignature);
  }
  EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{record.filename().string() + ".bad"});
}

// ---- Another process in the same folder --------------------------------------------------------

// True when pid has ended (and is then reaped, its status in status).
bool Ended(pid_t pid, int& status) { return waitpid(pid, &status, WNOHANG) == pid; }

// The number of hidden temporaries in dir that pid has written and closed.
int ClosedTemporaries(const fs::path& dir, pid_t pid) {
  std::vector<ino_t> open;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    struct stat st;
    if (stat(fd.path().c_str(), &st) == 0) open.push_back(st.st_ino);
  }
  int closed = 0;
  for (const std::string& name : HiddenFiles(dir)) {
    struct stat st;
    if (name.size() == HiddenName(0, 0, 0).size() && lstat((dir / name).c_str(), &st) == 0 &&
        std::find(open.begin(), open.end(), st.st_ino) == open.end()) {
      ++closed;
    }
  }
  return closed;
}

// A run whose files are complete waits while another process commits into the folder (holding its
// lock) rather than mixing the two sets, and --no-clobber refuses a file that process made after
// the run's own checks.
TEST_F(RobustnessTest, ACommitWaitsWhileAnotherProcessCommitsIntoTheFolder) {
  struct Case {
    const char* name;
    bool no_clobber;
    const char* theirs;  // the plates the other process writes meanwhile
    int status;
  };
  const Case cases[] = {{"the run's whole set replaces theirs", false, "CMYK", 0},
                        {"--no-clobber: their file refuses the run's set", true, "M", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = Dir("out" + std::to_string(&c - cases));
    const auto plate = [&](char ink) { return out / (std::string("basn3p08-") + ink + ".png"); };
    // The question on the terminal holds the run after its checks and its recovery.
    std::vector<std::string> args{kTintsep, "separate", "-q",
                                  "-o",     out,        kPngSuite / "basn3p08.png"};
    if (c.no_clobber) args.insert(args.begin() + 2, "--no-clobber");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::string shown;
    int status = -1;
    bool ended = false;
    bool asked = false;
    for (;;) {
      pollfd fd{master, POLLIN, 0};
      // Nothing for two minutes is a hang: the child is ended so that the test fails, not waits.
      if (poll(&fd, 1, 120000) <= 0) {
        kill(pid, SIGKILL);
        break;
      }
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
      if (asked || shown.find("[O]K / [C]ancel / [A]ll? ") == std::string::npos) continue;
      asked = true;
      const int lock = open(out.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_EQ(flock(lock, LOCK_EX), 0);
      ASSERT_EQ(write(master, "o\n", 2), 2);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!(ended = Ended(pid, status)) && ClosedTemporaries(out, pid) < 4 &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_FALSE(ended) << "committed while the folder was held";
      for (const char* ink = c.theirs; *ink; ++ink) WriteFile(plate(*ink), "theirs");
      close(lock);
    }
    if (!ended) waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(asked) << shown;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << shown;
    for (const char ink : kInks) {
      SCOPED_TRACE(ink);
      const bool theirs = std::string(c.theirs).find(ink) != std::string::npos;
      if (c.no_clobber) {
        EXPECT_EQ(ReadFile(plate(ink)), theirs ? "theirs" : "");
      } else {
        EXPECT_EQ(ReadFile(plate(ink)).substr(0, 8), kPngSignature);
      }
    }
    if (c.no_clobber) {
      EXPECT_NE(shown.find(plate('M').string() + " exists (--no-clobber); nothing written"),
                std::string::npos)
          << shown;
    }
    EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{}) << Joined(HiddenFiles(out));
  }
}

// A run that finds the folder held by another tintsep (a stopped one holds it for good) says so,
// naming the folder, and goes on once it is let go.
TEST_F(RobustnessTest, ARunWaitingForTheFolderSaysSo) {
  const fs::path out = Dir("out");
  const int lock = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    execl(kTintsep.c_str(), kTintsep.c_str(), "separate", "-o", out.c_str(), kChart.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  const std::string message =
      "tintsep: output folder " + out.string() + ": waiting for another tintsep writing into it\n";
  std::string shown;
  // Reads stderr until done says so or it ends; nothing for two minutes is a hang.
  const auto read_until = [&](const std::function<bool()>& done) {
    while (!done()) {
      pollfd fd{err[0], POLLIN, 0};
      char buffer[4096];
      ssize_t n = 0;
      if (poll(&fd, 1, 120000) <= 0 || (n = read(err[0], buffer, sizeof buffer)) <= 0) return;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
  };
  read_until([&] { return shown.find(message) != std::string::npos; });
  int status = -1;
  const bool ended = Ended(pid, status);
  EXPECT_FALSE(ended) << "did not wait for the folder";
  EXPECT_EQ(shown, message);
  close(lock);
  read_until([] { return false; });
  close(err[0]);
  if (!ended) waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown;
  EXPECT_EQ(shown, message);
  for (const char ink : kInks) {
    EXPECT_EQ(ReadFile(out / (std::string("chart-") + ink + ".png")).substr(0, 8), kPngSignature);
  }
}

// ---- Saves of the designer and of convert ------------------------------------------------------

TEST_F(RobustnessTest, SavesWriteOnlyTheFileAskedFor) {
  const fs::path dir = Dir("forms");
  const std::string form = fs::path(TINTSEP_SOURCE_DIR) / "testdata/forms/small.dfm";
  // A link where a fixed temporary name would be is neither written through nor taken away.
  WriteFile(dir / "theirs.txt", "the user's");
  fs::create_symlink(dir / "theirs.txt", dir / "out.dfm.tmp");
  TRun run = RunTintsep({"convert", form, dir / "out.dfm"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(ReadFile(dir / "out.dfm").find("TPF0"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "theirs.txt"), "the user's");
  EXPECT_TRUE(fs::is_symlink(dir / "out.dfm.tmp"));
  // Neither a FIFO nor a device is replaced.
  ASSERT_EQ(mkfifo((dir / "fifo.dfm").c_str(), 0644), 0);
  run = RunTintsep({"design", "new TForm1", "save " + (dir / "fifo.dfm").string()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("cannot write " + (dir / "fifo.dfm").string() + ": not a regular file"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(fs::status(dir / "fifo.dfm").type(), fs::file_type::fifo);
  if (mknod((dir / "null.dfm").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {  // as root
    run = RunTintsep({"convert", form, dir / "null.dfm"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("null.dfm: not a regular file"), std::string::npos) << run.Err;
    EXPECT_EQ(fs::status(dir / "null.dfm").type(), fs::file_type::character);
  }
  EXPECT_EQ(HiddenFiles(dir), std::vector<std::string>{}) << Joined(HiddenFiles(dir));
}

// ---- Descriptors, odd files, long names, modes, messages ---------------------------------------

TEST_F(RobustnessTest, OddSurroundingsGiveClearResults) {
  const std::string chart = ReadFile(kChart);
  struct Row {
    const char* name;
    // Prepares the case in in (inputs) and out (the output folder); returns the arguments after
    // "separate -o OUT".
    std::function<std::vector<std::string>(const fs::path& in, const fs::path& out)> setup;
    int status;
    const char* message;  // part of stderr; empty: stderr is not checked
    TStderr err = TStderr::File;
    // Checks the row's own promise.
    std::function<void(const fs::path& in, const fs::path& out, const TRun& run)> check = {};
  };
  const std::string long_stem(249, 'n');  // plates of 255 bytes, the longest legal name
  const std::vector<Row> rows = {
      {"closed stderr: no message lands in a plate",
       [&](const fs::path& in, const fs::path&) {
         std::vector<std::string> args{"--yes", "-j", "4"};
         for (int i = 0; i < 8; ++i) {
           const fs::path pic = in / ("alpha" + std::to_string(i) + ".png");
           fs::copy_file(kPngSuite / "basn6a08.png", pic);  // each gives a note
           args.push_back(pic);
         }
         return args;
       },
       0, "", TStderr::Closed,
       [](const fs::path&, const fs::path& out, const TRun&) {
         int plates = 0;
         for (const auto& entry : fs::directory_iterator(out)) {
           ++plates;
           EXPECT_EQ(ReadFile(entry.path()).substr(0, 8), kPngSignature) << entry.path();
         }
         EXPECT_EQ(plates, 32);
       }},
      {"a FIFO as input is refused at once",
       [&](const fs::path& in, const fs::path&) {
         EXPECT_EQ(mkfifo((in / "fifo.png").c_str(), 0644), 0);
         WriteFile(in / "good.png", chart);
         return std::vector<std::string>{in / "fifo.png", "/dev/zero", in / "good.png"};
       },
       1, "fifo.png: not a regular file", TStderr::File,
       [](const fs::path&, const fs::path& out, const TRun& run) {
         EXPECT_NE(run.Err.find("tintsep: /dev/zero: not a regular file"), std::string::npos);
         EXPECT_TRUE(fs::exists(out / "good-K.png"));
       }},
      {"plate names of 255 bytes, written and replaced",
       [&](const fs::path& in, const fs::path& out) {
         WriteFile(in / (long_stem + ".png"), chart);
         WriteFile(out / (long_stem + "-C.png"), "old");  // replaced: a backup link is made
         return std::vector<std::string>{in / (long_stem + ".png")};
       },
       0, "", TStderr::File,
       [&](const fs::path&, const fs::path& out, const TRun&) {
         for (const char ink : kInks) {
           EXPECT_EQ(ReadFile(out / (long_stem + "-" + ink + ".png")).substr(0, 8), kPngSignature);
         }
       }},
      {"a replaced plate keeps its mode",
       [&](const fs::path& in, const fs::path& out) {
         WriteFile(in / "pic.png", chart);
         WriteFile(out / "pic-C.png", "old");
         chmod((out / "pic-C.png").c_str(), 0604);
         return std::vector<std::string>{in / "pic.png"};
       },
       0, "", TStderr::File,
       [](const fs::path&, const fs::path& out, const TRun&) {
         struct stat st;
         ASSERT_EQ(stat((out / "pic-C.png").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0604u);
         EXPECT_EQ(ReadFile(out / "pic-C.png").substr(0, 8), kPngSignature);
         const mode_t mask = umask(0);
         umask(mask);
         ASSERT_EQ(stat((out / "pic-M.png").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
       }},
      {"a read-only plate is refused, nothing written",
       [&](const fs::path& in, const fs::path& out) {
         WriteFile(in / "pic.png", chart);
         WriteFile(out / "pic-M.png", "old");
         chmod((out / "pic-M.png").c_str(), 0444);
         return std::vector<std::string>{in / "pic.png"};
       },
       1, "cannot write ", TStderr::File,
       [](const fs::path&, const fs::path& out, const TRun& run) {
         EXPECT_NE(run.Err.find((out / "pic-M.png").string() + ": it is read-only"),
                   std::string::npos)
             << run.Err;
         EXPECT_EQ(ReadFile(out / "pic-M.png"), "old");
         EXPECT_FALSE(fs::exists(out / "pic-C.png"));
       }},
      {"a missing output folder is one usage error",
       [&](const fs::path& in, const fs::path&) {
         std::vector<std::string> args{"-o", in / "nowhere"};
         for (const char* name : {"a.png", "b.png", "c.png"}) {
           WriteFile(in / name, chart);
           args.push_back(in / name);
         }
         return args;
       },
       2, "nowhere does not exist", TStderr::File,
       [](const fs::path&, const fs::path&, const TRun& run) {
         EXPECT_EQ(Count(run.Err, "\n"), 1u) << run.Err;
       }},
      {"a newline in a file name is shown escaped",
       [&](const fs::path& in, const fs::path&) {
         WriteFile(in / "bad\nname.png", "not a picture");
         return std::vector<std::string>{in / "bad\nname.png"};
       },
       1, "bad\\nname.png: not a picture", TStderr::File,
       [](const fs::path&, const fs::path&, const TRun& run) {
         EXPECT_EQ(Count(run.Err, "\n"), 1u) << run.Err;
       }},
      {"a grey picture is called grey",
       [&](const fs::path&, const fs::path&) {
         return std::vector<std::string>{kPngSuite / "basn0g08.png"};
       },
       1, "basn0g08.png: picture is not 24-bit (8-bit grey)"},
      {"a closed pipe on stderr stops the run cleanly",
       [&](const fs::path& in, const fs::path& out) {
         // The transparent picture's note, the first message, comes while others are written.
         std::vector<std::string> args{"--yes", "-j", "4"};
         for (int i = 0; i < 16; ++i) {
           const std::string stem = "pic" + std::to_string(i);
           if (i == 8) {
             fs::copy_file(kPngSuite / "basn6a08.png", in / (stem + ".png"));
           } else {
             WriteFile(in / (stem + ".png"), chart);
           }
           args.push_back(in / (stem + ".png"));
           for (const char ink : kInks) WriteFile(out / (stem + "-" + ink + ".png"), "old");
         }
         return args;
       },
       128 + SIGPIPE, "", TStderr::BrokenPipe,
       [](const fs::path&, const fs::path& out, const TRun&) {
         for (int i = 0; i < 16; ++i) {
           const std::string stem = "pic" + std::to_string(i);
           int olds = 0;
           for (const char ink : kInks)
             olds += ReadFile(out / (stem + "-" + ink + ".png")) == "old";
           EXPECT_TRUE(olds == 0 || olds == 4) << stem << ": " << olds << " old plates of 4";
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string n = std::to_string(&row - rows.data());
    const fs::path in = Dir("in" + n);
    const fs::path out = Dir("out" + n);
    std::vector<std::string> args{"separate", "-o", out};
    const std::vector<std::string> more = row.setup(in, out);
    args.insert(args.end(), more.begin(), more.end());
    TSpawn spawn;
    spawn.Err = row.err;
    const TRun run = RunTintsep(args, spawn);
    EXPECT_FALSE(run.Hung) << "still running after " << spawn.TimeoutSeconds << " s";
    EXPECT_EQ(run.Status, row.status) << run.Err;
    if (*row.message) {
      EXPECT_NE(run.Err.find(row.message), std::string::npos) << run.Err;
      EXPECT_EQ(run.Err.find("tintsep: "), 0u) << run.Err;
    }
    EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{}) << Joined(HiddenFiles(out));
    if (row.check) row.check(in, out, run);
  }
}

// A --profile that cannot be read or converted with is one usage error, before any picture: never
// waited on, never read past its bound, named with why.
TEST_F(RobustnessTest, UnusableProfileFilesStopTheRunBeforeAnyPicture) {
  const fs::path fixtures = fs::path(TINTSEP_SOURCE_DIR) / "testdata/profiles";
  struct Row {
    const char* name;
    // Prepares the case in in; returns the --profile argument.
    std::function<std::string(const fs::path& in)> setup;
    const char* message;                 // what follows "tintsep: PROFILE: "
    std::vector<std::string> more = {};  // options before the picture
  };
  const std::vector<Row> rows = {
      {"a FIFO is not waited on",
       [](const fs::path& in) {
         EXPECT_EQ(mkfifo((in / "p.icc").c_str(), 0644), 0);
         return (in / "p.icc").string();
       },
       "cannot read the colour profile (not a regular file)"},
      {"a device is not read", [](const fs::path&) { return std::string("/dev/zero"); },
       "cannot read the colour profile (not a regular file)"},
      {"a sparse file over the bound is not read",
       [](const fs::path& in) {
         WriteFile(in / "big.icc", "");
         fs::resize_file(in / "big.icc", std::uintmax_t{2} << 30);
         return (in / "big.icc").string();
       },
       "cannot read the colour profile (more than the 67108864 bytes a colour profile may hold)"},
      {"a read error",
       [](const fs::path&) { return std::string("/proc/self/mem"); },  // EIO at offset 0
       "cannot read the colour profile (Input/output error)"},
      {"a folder", [](const fs::path& in) { return in.string(); },
       "cannot read the colour profile (a folder)"},
      {"a missing file", [](const fs::path& in) { return (in / "missing.icc").string(); },
       "cannot read the colour profile (no such file)"},
      {"a table past the end",
       [&](const fs::path&) { return (fixtures / "b2a0-past-end.icc").string(); },
       "colour profile is damaged (LittleCMS cannot convert to it)"},
      {"a lut16 claiming a grid it does not hold",
       [&](const fs::path&) { return (fixtures / "lut16-grid.icc").string(); },
       "colour profile is damaged (its B2A0 table claims 132651080 bytes, of which the profile "
       "holds 316)"},
      {"no table back for the preview",
       [&](const fs::path&) { return (fixtures / "b2a0-only.icc").string(); },
       "colour profile is damaged (LittleCMS cannot convert from it for the preview's soft proof)",
       {"--preview"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string n = std::to_string(&row - rows.data());
    const fs::path in = Dir("in" + n);
    const fs::path out = Dir("out" + n);
    fs::copy_file(kChart, in / "a.png");
    fs::copy_file(kChart, in / "b.png");
    const std::string profile = row.setup(in);
    std::vector<std::string> args{"separate", "-o", out, "--profile", profile};
    args.insert(args.end(), row.more.begin(), row.more.end());
    args.insert(args.end(), {in / "a.png", in / "b.png"});
    const TRun run = RunTintsep(args);
    EXPECT_FALSE(run.Hung);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_EQ(run.Err, "tintsep: " + profile + ": " + row.message + "\n");
    EXPECT_TRUE(fs::is_empty(out));
  }
  // The sound table alone serves plates.
  const fs::path out = Dir("sound");
  const TRun run = RunTintsep(
      {"separate", "-q", "-o", out, "--profile", fixtures / "b2a0-only.icc", kChart.string()});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(fs::exists(out / "chart-K.png"));
}

}  // namespace
}  // namespace Tintsep
