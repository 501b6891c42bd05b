/*
 * Exercises TPicture's loading and saving against real files, comparing pixels, exception types,
 * message text and what is left on disk. A typical test builds a bitmap with MakeGradient, copies
 * it into a picture, saves or loads through a path under TempDir, and checks the outcome; expected
 * failures go through MessageOf, which turns an exception into its text. The temporary folder, the
 * table of registered formats and the pixel limit are shared by the tests of one process. Tests
 * therefore use file names or subfolders of their own, and those that change the table or the
 * limit put it back at their end.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

// The file helpers after the library's headers: on Windows they bring the system's header,
// whose macros would rename the library's declarations.
#include "FileTestKit.h"

namespace Vcl {
namespace {

std::string TempDir() {
  // The static local makes the folder on the first call only; later calls return the same path, so
  // files of different tests lie side by side.
  static const std::string dir = MakeTempFolder("picture_test");
  return dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps the bytes as given on Windows too. The unnamed stream is destroyed at the
  // end of the statement, so the file is closed before a test opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs f and returns the text of the E it throws. E has to be named by the caller, while F is
// deduced. A different standard exception, or none, records a failure without stopping the test
// and gives an empty string, so code after the call, such as restoring a global setting, still
// runs.
template <typename E, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

// A 24-bit picture of w x h whose pixel (x, y) is (x, y, x + y).
void MakeGradient(TBitmap& b, int w, int h) {
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = b.GetScanline(y) + 3 * x;
      // The bytes of a pixel lie in the order blue, green, red, the reverse of the triple above:
      // pixel (2, 1) is stored as 3, 1, 2. Sums over 255 would wrap in the cast.
      p[0] = static_cast<std::uint8_t>(x + y), p[1] = static_cast<std::uint8_t>(y),
      p[2] = static_cast<std::uint8_t>(x);
    }
}

TEST(Picture, SavesAndLoadsAFileAndTellsOfTheChange) {
  TBitmap source;
  MakeGradient(source, 7, 5);
  TPicture saved;
  saved.SetBitmap(&source);
  const std::string path = TempDir() + "/round.bmp";
  saved.SaveToFile(path);

  TPicture p;
  int changes = 0;
  p.OnChange = [&](TPicture* who) {
    EXPECT_EQ(who, &p);
    ++changes;
  };
  p.LoadFromFile(path);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(p.GetWidth(), 7);
  EXPECT_EQ(p.GetHeight(), 5);
  ASSERT_EQ(p.GetBitmap()->GetPixelFormat(), pf24bit);
  // 21 is 7 pixels of 3 bytes; padding after the pixels of a row is left out of the comparison.
  for (int y = 0; y < 5; ++y)
    EXPECT_EQ(std::memcmp(p.GetBitmap()->GetScanline(y), source.GetScanline(y), 21), 0);
}

TEST(Picture, GetBitmapIsCreatedEmptyAndStays) {
  TPicture p;
  EXPECT_EQ(p.GetWidth(), 0);
  TBitmap* b = p.GetBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Empty());
  EXPECT_EQ(p.GetBitmap(), b);
  TBitmap other;
  MakeGradient(other, 2, 2);
  p.SetBitmap(&other);
  EXPECT_EQ(p.GetWidth(), 2);
  EXPECT_NE(p.GetBitmap()->GetScanline(0), other.GetScanline(0));  // a copy
  // Null clears the bitmap in place: the pointer handed out earlier stays valid, and the pixel
  // format falls back from pf24bit to pfDevice.
  p.SetBitmap(nullptr);
  EXPECT_EQ(p.GetBitmap(), b);
  EXPECT_TRUE(b->Empty());
  EXPECT_EQ(b->GetPixelFormat(), pfDevice);
}

TEST(Picture, FailedLoadsNameTheFileAndKeepThePicture) {
  const std::string dir = TempDir();
  WriteFile(dir + "/text.bmp", "just some text, not a picture");
  WriteFile(dir + "/empty.bmp", "");
  // The length is given because the text holds zero bytes; without it the string would end after 3
  // bytes. The signature is enough to pick the BMP reader, so the failure comes from that reader
  // and not from the format search.
  WriteFile(dir + "/cut.bmp", std::string("BM\x36\x00\x00\x00", 6));
  const struct {
    std::string path;
    std::string starts;
  } cases[] = {
      {dir + "/missing.bmp", "Cannot open file \"" + dir + "/missing.bmp\". " + kNoSuchFile},
      {dir, "Cannot open file \"" + dir + "\". " + kIsAFolder},
      {dir + "/text.bmp", dir + "/text.bmp: Unknown picture file format"},
      {dir + "/empty.bmp", dir + "/empty.bmp: Unknown picture file format"},
      {dir + "/cut.bmp", dir + "/cut.bmp: BMP: "},
  };
  TPicture p;
  TBitmap keep;
  MakeGradient(keep, 3, 3);
  p.SetBitmap(&keep);
  TBitmap* before = p.GetBitmap();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string m = MessageOf<Exception>([&] { p.LoadFromFile(c.path); });
    // rfind with position 0 looks only at the start, so this is a prefix test; the rest of the
    // message may vary.
    EXPECT_EQ(m.rfind(c.starts, 0), 0u) << m;
    EXPECT_EQ(p.GetBitmap(), before);
    EXPECT_EQ(p.GetWidth(), 3);
  }
  // The loop accepts anything derived from Exception, so the exact types are pinned here.
  EXPECT_THROW(p.LoadFromFile(dir + "/missing.bmp"), EFOpenError);
  EXPECT_THROW(p.LoadFromFile(dir + "/text.bmp"), EInvalidGraphic);
}

TEST(Picture, PixelLimitIsCheckedBeforeLoadingAndNamesTheFile) {
  TBitmap b;
  MakeGradient(b, 20, 10);
  const std::string path = TempDir() + "/limit.bmp";
  b.SaveToFile(path);
  const std::uint64_t old = GetGraphicPixelLimit();
  EXPECT_EQ(old, 268435456u);
  // The picture has 20 x 10 = 200 pixels: a limit of 199 refuses it and 200 lets it in, so the
  // limit itself is still allowed.
  SetGraphicPixelLimit(199);
  TPicture p;
  const std::string m = MessageOf<EOutOfResources>([&] { p.LoadFromFile(path); });
  EXPECT_EQ(m, path + ": picture of 20 x 10 pixels (200) is over the limit of 199 pixels");
  SetGraphicPixelLimit(200);
  EXPECT_NO_THROW(p.LoadFromFile(path));
  // The limit is global, and left at 200 it would make larger pictures fail in later tests.
  SetGraphicPixelLimit(old);
}

TEST(Picture, RegisteredFormatsAreChosenBySignatureAndExtension) {
  // A toy format: "TOY" then one grey byte, a 1 x 1 picture.
  TPicture::RegisterFileFormat({.Name = "TOY",
                                .Extension = "toy",
                                .Matches =
                                    [](std::span<const std::uint8_t> h) {
                                      // The size is tested first because the header of a short
                                      // file may hold fewer than three bytes.
                                      return h.size() >= 3 && std::memcmp(h.data(), "TOY", 3) == 0;
                                    },
                                .Load =
                                    [](TStream& s, TBitmap& b) {
                                      // The signature is read again along with the grey byte, so
                                      // Load relies on the stream standing at the start of the
                                      // picture and not behind the bytes Matches saw.
                                      std::uint8_t bytes[4];
                                      s.ReadBuffer(bytes, 4);
                                      b.SetPixelFormat(pf24bit);
                                      b.SetSize(1, 1);
                                      std::memset(b.GetScanline(0), bytes[3], 3);
                                    },
                                .Save =
                                    [](const TBitmap& b, TStream& s) {
                                      s.WriteBuffer("TOY", 3);
                                      // One byte stands for the whole pixel, which is right only
                                      // for grey, where all three are equal.
                                      s.WriteBuffer(b.GetScanline(0), 1);
                                    }});
  const auto formats = TPicture::GetFileFormats();
  ASSERT_GE(formats.size(), 2u);
  EXPECT_EQ(formats.front().Name, "BMP");

  const std::string dir = TempDir();
  TBitmap grey;
  grey.SetPixelFormat(pf24bit);
  grey.SetSize(1, 1);
  std::memset(grey.GetScanline(0), 77, 3);
  TPicture p;
  p.SetBitmap(&grey);
  // Case is ignored: "TOY" finds the format registered as "toy". In the next name only the last
  // extension counts, so a BMP is written.
  p.SaveToFile(dir + "/a.TOY");  // the extension picks the writer
  p.SaveToFile(dir + "/a.toy.bmp");
  TPicture q;
  q.LoadFromFile(dir + "/a.TOY");
  EXPECT_EQ(q.GetBitmap()->GetScanline(0)[2], 77);
  // The name does not choose the reader: the BMP written under another name still loads.
  std::filesystem::rename(dir + "/a.toy.bmp", dir + "/b.toy");
  q.LoadFromFile(dir + "/b.toy");
  EXPECT_EQ(q.GetBitmap()->GetScanline(0)[1], 77);

  TPicture::UnregisterFileFormat("TOY");
  TPicture::UnregisterFileFormat("BMP");  // BMP always stays
  // Just one entry is gone after two calls, as the request to remove BMP has no effect.
  ASSERT_EQ(TPicture::GetFileFormats().size(), formats.size() - 1);
  EXPECT_EQ(TPicture::GetFileFormats().front().Name, "BMP");
  EXPECT_THROW(q.LoadFromFile(dir + "/a.TOY"), EInvalidGraphic);
}

TEST(Picture, LoadsOnManyThreadsAtOnce) {
  TBitmap b;
  MakeGradient(b, 33, 17);
  const std::string path = TempDir() + "/threads.bmp";
  b.SaveToFile(path);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Each thread loads the same file 20 times and, at i = 0, 5, 10 and 15, registers a format under
  // its own letter, so the table changes while other threads search it. The index t is captured by
  // value because the loop goes on changing it.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::string name(1, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) {
        TPicture p;
        p.LoadFromFile(path);
        if (i % 5 == 0)
          TPicture::RegisterFileFormat(
              {.Name = name, .Extension = name, .Matches = {}, .Load = {}, .Save = {}});
        if (p.GetWidth() == 33) ++good;
      }
      TPicture::UnregisterFileFormat(name);
    });
  for (auto& t : threads) t.join();
  // 4 threads with 20 loads each; the counter is read only after every thread has been joined.
  EXPECT_EQ(good, 80);
}

TEST(Picture, FailedSaveLeavesTheOldFileAndNoOther) {
  const std::string dir = TempDir() + "/save";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/old.bmp";
  WriteFile(path, "old contents");
  TPicture p;  // empty: BMP cannot hold it
  // One target exists and the other does not, so both overwriting and creating are seen to fail.
  for (const std::string& target : {path, dir + "/new.bmp"}) {
    SCOPED_TRACE(target);
    const std::string m = MessageOf<EInvalidGraphicOperation>([&] { p.SaveToFile(target); });
    EXPECT_EQ(m.rfind(target + ": ", 0), 0u) << m;
  }
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old contents");
  // Only old.bmp may remain: neither new.bmp nor a temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  const std::string missing = dir + "/none/x.bmp";
  // The picture is still empty, yet the missing folder is what gets reported, so the file is
  // created before the picture's content is judged.
  EXPECT_EQ(MessageOf<EFCreateError>([&] { p.SaveToFile(missing); }),
            "Cannot create file \"" + missing + "\". " + kNoSuchFolder);
}

#ifndef _WIN32
// NOTE: on Windows a link is replaced, not written through (win32/Files.cpp).
TEST(Picture, SaveReplacesAFileAndWritesThroughALink) {
  const std::string dir = TempDir() + "/link";
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/real.bmp", "old");
  // The relative target is resolved from the link's own folder, so it means the real.bmp beside
  // it.
  std::filesystem::create_symlink("real.bmp", dir + "/link.bmp");
  TBitmap b;
  MakeGradient(b, 4, 4);
  TPicture p;
  p.SetBitmap(&b);
  p.SaveToFile(dir + "/link.bmp");
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.bmp"));
  TPicture q;
  q.LoadFromFile(dir + "/real.bmp");
  EXPECT_EQ(q.GetWidth(), 4);
  // The link and its target are the only entries, so no temporary file stays.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
}

// A save onto a device writes into it: renaming a file over it would replace the device.
TEST(Picture, SaveOntoADeviceWritesIntoIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node takes root";
  const std::string dir = TempDir() + "/device";
  std::filesystem::create_directories(dir);
  // The node lies in the test's own folder, so a save that did replace it would not touch the
  // system's devices. The name has no extension, and the save must still find a writer.
  const std::string null = dir + "/null";
  ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
  TBitmap b;
  MakeGradient(b, 4, 4);
  TPicture p;
  p.SetBitmap(&b);
  p.SaveToFile(null);
  // A regular file here would mean that the save had renamed its output over the node.
  EXPECT_EQ(std::filesystem::status(null).type(), std::filesystem::file_type::character);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

#endif

}  // namespace
}  // namespace Vcl
