/*
 * Checks the memory stream and the file stream through their common calls, then the exact error
 * texts of the file stream. The file tests share one temporary folder and use different file names
 * in it. MessageOf turns an expected exception into its text for comparison. The tests outside
 * Windows provoke system failures, one with a device that is always full and one with a file size
 * limit set in a child process.
 */
#include "vcl/Streams.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vcl/SysUtils.h"

// The file helpers after the library's headers: on Windows they bring the system's header,
// whose macros would rename the library's declarations.
#include "FileTestKit.h"

#ifdef _WIN32
#include "win32/Win32.h"
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace Vcl {
namespace {

std::string TempDir() {
  // The folder is made on the first call, and later calls return the same path.
  static const std::string dir = MakeTempFolder("streams_test");
  return dir;
}

// E is named by the caller and F is deduced. An exception of another type passes through and fails
// the test; if there is none, the failure is recorded and an empty text returned.
template <typename E, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "no exception of the expected type";
  return {};
}

TEST(MemoryStream, ReadsWritesAndSeeks) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.GetSize(), 6);
  s.SetPosition(2);
  char got[3] = {};
  s.ReadBuffer(got, 3);
  EXPECT_EQ(std::string(got, 3), "cde");
  // Position 2 plus the 3 bytes read.
  EXPECT_EQ(s.GetPosition(), 5);
  // Writing past the end fills the gap with zeros.
  s.Seek(2, TSeekOrigin::soEnd);
  s.WriteBuffer("z", 1);
  EXPECT_EQ(s.GetBytes(), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 'z'}));
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EReadError);
}

TEST(MemoryStream, ReadBufferPastTheEndRaises) {
  TMemoryStream s({1, 2, 3});
  std::uint8_t b[4];
  // The first Read gives 3 bytes and the next gives 0, which raises the error.
  EXPECT_EQ(MessageOf<EReadError>([&] { s.ReadBuffer(b, 4); }), "Stream read error");
  // Needed because the failed ReadBuffer has already consumed the three bytes.
  s.SetPosition(0);
  EXPECT_EQ(s.Read(b, 4), 3);
  EXPECT_EQ(s.Read(b, 4), 0);
}

TEST(FileStream, WritesAndReadsBack) {
  const std::string path = TempDir() + "/a.bin";
  {
    // The inner block destroys the writing stream before the file is opened again for reading.
    TFileStream f(path, fmCreate);
    f.WriteBuffer("hello", 5);
    EXPECT_EQ(f.GetFileName(), path);
  }
  TFileStream f(path, fmOpenRead);
  EXPECT_EQ(f.GetSize(), 5);
  char got[5];
  f.ReadBuffer(got, 5);
  EXPECT_EQ(std::string(got, 5), "hello");
  // All 5 bytes are consumed, so asking for even one more is an error.
  EXPECT_THROW(f.ReadBuffer(got, 1), EReadError);
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(m.GetBytes().size(), 5u);
}

TEST(FileStream, OpenAndCreateErrorsNameThePathAndReason) {
  // The folder "none" doesn't exist, so creating the file fails as well as opening it.
  const std::string missing = TempDir() + "/none/x.bin";
  const struct {
    std::string path;
    unsigned mode;
    std::string message;
  } cases[] = {
      {missing, fmOpenRead, "Cannot open file \"" + missing + "\". " + kNoSuchFolder},
      {missing, fmCreate, "Cannot create file \"" + missing + "\". " + kNoSuchFolder},
      // A directory must fail at once, not at the first read.
      {TempDir(), fmOpenRead, "Cannot open file \"" + TempDir() + "\". " + kIsAFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Stays empty if nothing is thrown, and the comparison after the handlers then fails.
    std::string got;
    try {
      TFileStream f(c.path, c.mode);
    } catch (const EFOpenError& e) {
      got = e.what();
      // The exception type must fit the mode: EFOpenError for opening, EFCreateError for creating.
      EXPECT_EQ(c.mode, fmOpenRead);
    } catch (const EFCreateError& e) {
      got = e.what();
      EXPECT_EQ(c.mode, fmCreate);
    }
    EXPECT_EQ(got, c.message);
  }
}

#ifndef _WIN32
// Devices and limits of POSIX systems.
TEST(FileStream, DiskFullGivesTheSystemsReason) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // Opening the device succeeds; it's the write that fails for lack of space.
  TFileStream f("/dev/full", fmOpenWrite);
  const std::string m = MessageOf<EWriteError>([&] { f.WriteBuffer("x", 1); });
  EXPECT_EQ(m.rfind("Stream write error", 0), 0u) << m;
  EXPECT_NE(m.find("No space left on device"), std::string::npos) << m;
}

TEST(FileStream, FileSizeLimitGivesFileTooLarge) {
  const std::string path = TempDir() + "/limited.bin";
  // The size limit and the signal setting apply to a whole process, so a child takes them and the
  // other tests keep running without them.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error that
    // the stream can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 1000, .rlim_max = RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      TFileStream f(path, fmCreate);
      // 4000 bytes against a limit of 1000: a first write may store part of them, and
      // WriteBuffer's next attempt then fails.
      std::vector<char> data(4000, 'x');
      f.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    } catch (const EWriteError& e) {
      // Exit code 0 means the expected reason, 2 another text and 1 no write error. _Exit skips
      // exit handlers and static destructors, so the child doesn't run the cleanup that belongs to
      // the parent.
      std::_Exit(std::string(e.what()).find("File too large") != std::string::npos ? 0 : 2);
    }
    std::_Exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if a signal ended the child, in which case there is no exit code to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace Vcl
