// The built tintsep under the faults a careful user meets: signals at any moment, a SIGKILL in the
// middle of renaming, closed descriptors, FIFOs, long names. Each case checks what the user is
// promised: the exit status, a message naming the file, every picture with all of its old files or
// all of its new ones, and no hidden file left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

const std::string kTintsep = TINTSEP_BIN_DIR "/tintsep";
const fs::path kChart = fs::path(TINTSEP_SOURCE_DIR) / "testdata/sample/chart.png";
const fs::path kPngSuite = fs::path(TINTSEP_SHARED_TESTDATA) / "pngsuite";
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
const std::string kInks = "CMYK";

enum class TStderr { File, Closed, BrokenPipe };

struct TSpawn {
  TStderr Err = TStderr::File;
  std::vector<int> Signals;            // sent one after the other ...
  std::chrono::microseconds Delay{0};  // ... this long after the start, 2 ms apart
  std::function<bool(pid_t)> Ready;    // ... and once this holds of the process
  int TimeoutSeconds = 60;             // then SIGKILL, and the run counts as hung
};

struct TRun {
  int Status = -1;  // exit status, or 128 + the signal that ended it
  bool Hung = false;
  std::string Err;
  std::chrono::microseconds Took{0};
};

// Waits until process pid catches SIGTERM, which tintsep's handlers do from the start of main, or
// has ended, for at most until: a signal before that would end it before it did anything, and on
// a loaded machine start-up takes longer than any measured guess.
void WaitForHandlers(pid_t pid, std::chrono::steady_clock::time_point until) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path);
    bool done = !in;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("State:") && line.find('Z') != std::string::npos) done = true;
      if (line.starts_with("SigCgt:")) {
        done |= ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
      }
    }
    if (done) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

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
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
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
  if (!spawn.Signals.empty()) {
    WaitForHandlers(pid, start + std::chrono::seconds(spawn.TimeoutSeconds));
    std::this_thread::sleep_until(std::max(std::chrono::steady_clock::now(), start + spawn.Delay));
    const auto running = [pid] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
    };
    while (spawn.Ready && !spawn.Ready(pid) && running() &&
           std::chrono::steady_clock::now() < start + std::chrono::seconds(spawn.TimeoutSeconds)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (const int signal : spawn.Signals) {
      kill(pid, signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  TRun run;
  int status = 0;
  const auto deadline = start + std::chrono::seconds(spawn.TimeoutSeconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.Hung = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.Took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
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
  std::map<std::string, std::string> New;  // plate name -> bytes of a finished run

  static std::string Plate(const std::string& stem, int ink) {
    return stem + "-" + kInks[ink] + ".png";
  }
  static std::string Old(const std::string& stem, int ink) {
    return "old " + stem + " " + kInks[ink];
  }
  void PutOldPlates(const fs::path& out) const {
    for (const std::string& stem : Stems) {
      for (int ink = 0; ink < 4; ++ink) WriteFile(out / Plate(stem, ink), Old(stem, ink));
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
  // Checks that every picture has all its old plates or all its new ones, and nothing is hidden.
  void ExpectWholeSets(const fs::path& out) const {
    int mixed = 0;
    for (const std::string& stem : Stems) {
      int olds = 0;
      int news = 0;
      for (int ink = 0; ink < 4; ++ink) {
        const std::string bytes = ReadFile(out / Plate(stem, ink));
        olds += bytes == Old(stem, ink);
        news += bytes == New.at(Plate(stem, ink));
      }
      if (!(olds == 4 || news == 4) && ++mixed <= 3) {
        ADD_FAILURE() << stem << ": " << olds << " old and " << news << " new plates of 4";
      }
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{}) << Joined(HiddenFiles(out));
  }
};

// Copies of a small picture (with a transparent one first, whose note is the first message) and
// the plates of an uninterrupted run; returns the time such a run takes.
TBatch MakeBatch(const fs::path& dir, int count, std::chrono::microseconds& took) {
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
  // The quickest of three runs, so that a moment of load on a busy machine does not aim the
  // signals past the end of most runs.
  took = run.Took;
  for (int again = 0; again < 2; ++again) took = std::min(took, RunTintsep(args).Took);
  for (const std::string& stem : batch.Stems) {
    for (int ink = 0; ink < 4; ++ink) {
      batch.New[TBatch::Plate(stem, ink)] = ReadFile(reference / TBatch::Plate(stem, ink));
    }
  }
  return batch;
}

// ---- Signals at random moments -----------------------------------------------------------------

TEST_F(RobustnessTest, SignalsAtAnyMomentLeaveWholeSetsAndNoTemporaries) {
  std::chrono::microseconds took{};
  const TBatch batch = MakeBatch(Dir("in"), 12, took);
  const fs::path out = Dir("out");
  std::mt19937 random(20261218);
  struct Case {
    const char* name;
    std::vector<int> signals;
  };
  const std::vector<Case> cases = {{"SIGINT", {SIGINT}},
                                   {"SIGINT twice", {SIGINT, SIGINT}},
                                   {"SIGTERM", {SIGTERM}},
                                   {"SIGHUP", {SIGHUP}},
                                   {"SIGKILL", {SIGKILL}}};
  int stopped = 0;
  int early = 0;
  int finished = 0;
  for (const Case& c : cases) {
    // A run that ends before its signal tests only the finished case: try again, up to a bound.
    int met = 0;
    for (int round = 0; round < 8 && met < 4; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      batch.PutOldPlates(out);
      std::vector<std::string> args{"separate", "-j", "4", "-o", out};
      args.insert(args.end(), batch.Inputs.begin(), batch.Inputs.end());
      TSpawn spawn;
      spawn.Signals = c.signals;
      // Counted from the start, but never sent before the handlers are in place.
      spawn.Delay = std::chrono::microseconds(
          std::uniform_int_distribution<std::int64_t>(0, took.count())(random));
      const TRun run = RunTintsep(args, spawn);
      const int signal = c.signals[0];
      ASSERT_FALSE(run.Hung);
      if (run.Status == 0) {
        // Done before the signal came. Runs are quicker than measured once the machine calms
        // down (the tests around this one finish): aim earlier from now on.
        ++finished;
        took = std::min(took, run.Took * 3 / 4);
        batch.ExpectWholeSets(out);
        continue;
      }
      ++met;
      EXPECT_EQ(run.Status, 128 + signal) << run.Err;
      if (signal != SIGKILL && run.Err.empty() && batch.Untouched(out)) {
        // Ended by the signal before main set up its handlers (a busy machine can start slowly);
        // nothing had been touched, which is all that can be asked then.
        ++early;
        continue;
      }
      ++stopped;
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
  // Most signals must have met a running process, or this tested little.
  EXPECT_GE(stopped, 5) << early << " ended before main set up its handlers, " << finished
                        << " finished before the signal";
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
    if (poll(&fd, 1, 20000) <= 0) break;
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

// True when process pid has read path to its end: the file is open there at its size.
bool HasReadToTheEnd(pid_t pid, const fs::path& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) != path) continue;
    std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("pos:")) return std::stoull(line.substr(4)) == fs::file_size(path, ec);
    }
  }
  return false;
}

// Ctrl-C while a big form is read: the read stops there, rather than going on to the end first
// (which a note given only once the whole form is read would show).
TEST_F(RobustnessTest, CtrlCWhileABigFormIsReadStopsTheRead) {
  const fs::path out = Dir("out");
  const fs::path form = Dir("in") / "big.dfm";
  // A binary form of a class the tool does not know, holding many unnamed menus.
  std::string bytes(
      "TPF0\x08TBigForm\x03"
      "Big\0",
      17);
  for (int i = 0; i < 300000; ++i) bytes += std::string("\x0aTPopupMenu\0\0\0", 14);
  WriteFile(form, bytes + '\0');
  TSpawn spawn;
  spawn.Signals = {SIGINT};
  spawn.Ready = [&](pid_t pid) { return HasReadToTheEnd(pid, form); };
  const TRun run = RunTintsep({"separate", "-o", out, form}, spawn);
  EXPECT_FALSE(run.Hung);
  EXPECT_EQ(run.Status, 130) << run.Err;
  EXPECT_EQ(run.Err, "tintsep: interrupted\n");
  EXPECT_TRUE(fs::is_empty(out));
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
  struct Case {
    const char* name;
    bool whole_record;  // false: killed while writing the record, before any rename
    bool blocked;  // a folder has since taken the K plate's name, so the set cannot be finished
    const char* plates;  // what pic-C, -M, -Y hold afterwards ("new" or "old")
    const char* message;
  };
  const Case cases[] = {
      {"record written, two of four renamed", true, false, "new",
       ": the files of 1 picture(s) left half-renamed by a killed run were completed"},
      {"record torn, nothing renamed", false, false, "old", ""},
      {"record written, the set cannot be finished", true, true, "old",
       ": the files of 1 picture(s) left half-renamed by a killed run could not be completed; "
       "their old files are back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = Dir("case" + std::to_string(&c - cases));
    // What the killed process left: old plates, the new C and M already in place (each with its
    // backup link), the new Y and K still hidden, the record, and a temporary of another set.
    std::string record = std::string("tintsep commit 1") + '\0' + "4" + '\0';
    for (int ink = 0; ink < 4; ++ink) {
      const std::string plate = std::string("pic-") + kInks[ink] + ".png";
      const std::string temp = HiddenName(dead, tag, ink);
      if (c.blocked && ink == 3) {
        fs::create_directories(out / plate / "something");
      } else {
        WriteFile(out / plate, std::string("old ") + kInks[ink]);
      }
      if (c.whole_record && ink < 2) {
        fs::create_hard_link(out / plate, out / (temp + ".old"));
        fs::remove(out / plate);
        WriteFile(out / plate, std::string("new ") + kInks[ink]);
      } else {
        WriteFile(out / temp, std::string("new ") + kInks[ink]);
      }
      record += temp + '\0' + plate + '\0';
    }
    if (c.whole_record) record += std::string("end") + '\0';
    WriteFile(out / (HiddenName(dead, tag, 9) + ".commit"), record);
    WriteFile(out / HiddenName(dead, tag, 10), "a temporary of a set never committed");
    // A file of a process that is still running (this one) stays.
    const std::string alive = HiddenName(getpid(), tag, 11);
    WriteFile(out / alive, "still being written");

    const TRun run = RunTintsep({"separate", "-o", out, kChart});
    EXPECT_EQ(run.Status, 0) << run.Err;
    for (int ink = 0; ink < 4; ++ink) {
      SCOPED_TRACE(kInks[ink]);
      const fs::path plate = out / (std::string("pic-") + kInks[ink] + ".png");
      if (c.blocked && ink == 3) {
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
    }
  }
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
    spawn.TimeoutSeconds = 10;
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

}  // namespace
}  // namespace Tintsep
