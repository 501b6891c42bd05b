// Files, temporary folders and terminals for the tool's tests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Tintsep {

// Returns the file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes bytes as the whole file, replacing what was there.
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A test with a fresh folder of its own, /tmp/tintsep-SUITE.XXXXXX, removed afterwards (folders
// a test made unwritable included).
class TTempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    for (char& c : suite) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string name = "/tmp/tintsep-" + suite + ".XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(dir_, ec);
  }
  // Returns the folder name inside the test's folder, made when missing.
  std::filesystem::path Dir(const std::string& name) {
    std::filesystem::create_directories(dir_ / name);
    return dir_ / name;
  }
  std::filesystem::path dir_;
};

// What a program run on a pseudo-terminal did: its exit status (128 + signal when killed),
// everything it showed, and how many of tintsep's questions were answered.
struct TTerminalRun {
  int Status = -1;
  std::string Shown;
  std::size_t Answered = 0;
};

// Runs argv (argv[0] a path) on a pseudo-terminal and answers every question tintsep asks there
// with answer.
inline TTerminalRun RunOnPseudoTerminal(const std::vector<std::string>& args,
                                        const std::string& answer) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  TTerminalRun run;
  const std::string prompt = "[O]K / [C]ancel / [A]ll? ";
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
    run.Shown.append(buffer, static_cast<std::size_t>(n));
    std::size_t asked = 0;
    for (std::size_t at = 0; (at = run.Shown.find(prompt, at)) != std::string::npos; ++asked) {
      at += prompt.size();
    }
    for (; run.Answered < asked; ++run.Answered) {
      const std::string line = answer + "\n";
      EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace Tintsep
