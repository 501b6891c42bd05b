#include "Output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename()] = Read(e.path());
  return files;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tintsep-output.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    TOutputSet::InitFileMode();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

void Put(TFdStream& stream, const std::string& text) {
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

TEST_F(OutputTest, CommitPutsEveryFileInPlaceAndReplacesOldOnes) {
  Write(dir_ / "b.txt", "old b");
  {
    TOutputSet set(dir_, {});
    set.CheckFolder();
    Put(set.Create("a.txt"), "new a");
    Put(set.Create("b.txt"), std::string(200000, 'b'));  // more than the buffer holds
    // Until the commit, only hidden temporary files exist beside the old one.
    EXPECT_EQ(Read(dir_ / "b.txt"), "old b");
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
    set.Commit();
  }
  const auto files = Listing(dir_);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("a.txt"), "new a");
  EXPECT_EQ(files.at("b.txt"), std::string(200000, 'b'));
}

TEST_F(OutputTest, WithoutCommitNothingNewIsLeftAndOldFilesStay) {
  Write(dir_ / "b.txt", "old b");
  {
    TOutputSet set(dir_, {});
    Put(set.Create("a.txt"), "new a");
    Put(set.Create("b.txt"), "new b");
  }
  EXPECT_EQ(Listing(dir_), (std::map<std::string, std::string>{{"b.txt", "old b"}}));
}

TEST_F(OutputTest, StreamsSeekReadAndWriteLikeAFile) {
  TOutputSet set(dir_, {});
  TFdStream& s = set.Create("t.bin");
  Put(s, "0123456789");
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_EQ(s.GetSize(), 10);
  s.SetPosition(2);
  Put(s, "ab");
  s.SetPosition(0);
  char back[10];
  s.ReadBuffer(back, 10);
  EXPECT_EQ(std::string(back, 10), "01ab456789");
  set.Commit();
  EXPECT_EQ(Read(dir_ / "t.bin"), "01ab456789");
}

TEST_F(OutputTest, AWriteErrorIsKeptWithItsReason) {
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  TFdStream stream(fd, "somewhere/x.png");
  const std::string text(100, 'x');
  EXPECT_EQ(stream.Write(text.data(), 100), 100);  // buffered
  EXPECT_FALSE(stream.Close());
  EXPECT_EQ(stream.GetError(), ENOSPC);
  EXPECT_EQ(ErrnoText(stream.GetError()), "disk full");
  EXPECT_EQ(ErrnoText(EFBIG), "file too large (disk full or file size limit)");
}

TEST_F(OutputTest, RefusesToWriteOverAProtectedFile) {
  Write(dir_ / "input.png", "the input");
  TFileId id;
  ASSERT_TRUE(GetFileId(dir_ / "input.png", id));
  fs::create_hard_link(dir_ / "input.png", dir_ / "out-C.png");
  fs::create_directory(dir_ / "out-M.png");
  TOutputSet set(dir_, {id});
  try {
    set.CheckTarget("out-C.png");
    ADD_FAILURE() << "not refused";
  } catch (const EOutputError& e) {
    EXPECT_NE(std::string(e.what()).find("would overwrite the input"), std::string::npos);
  }
  EXPECT_THROW(set.Create("out-C.png"), EOutputError);
  EXPECT_THROW(set.CheckTarget("out-M.png"), EOutputError);
  EXPECT_NO_THROW(set.CheckTarget("out-Y.png"));
  EXPECT_EQ(Read(dir_ / "input.png"), "the input");
}

TEST_F(OutputTest, FolderProblemsAreNamed) {
  Write(dir_ / "file", "x");
  struct Case {
    fs::path folder;
    const char* message;
  };
  for (const Case& c :
       {Case{dir_ / "missing", "does not exist"}, Case{dir_ / "file", "is not a folder"}}) {
    SCOPED_TRACE(c.folder);
    try {
      TOutputSet(c.folder, {}).CheckFolder();
      ADD_FAILURE() << "no error";
    } catch (const EOutputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(OutputTest, NewFilesGetTheUsualPermissions) {
  {
    TOutputSet set(dir_, {});
    Put(set.Create("p.txt"), "p");
    set.Commit();
  }
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "p.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
}  // namespace Tintsep
