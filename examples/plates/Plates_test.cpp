// The example application: from its own resource, and from a form the designer saved; either
// way the plates are exactly the separation of the form's picture at the image's size.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Dvcmyk.h"
#include "Formats.h"
#include "vcl/Filer.h"
#include "vcl/FormFormats.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Registry.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = TINTSEP_BIN_DIR;

// The process id keeps test programs that run side by side apart, and the random number separates
// two folders made within one test. The destructor removes the folder with all it holds, also when
// a failed ASSERT leaves the test early.
struct TTempDir {
  fs::path Path = fs::temp_directory_path() /
                  ("plates-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  TTempDir() { fs::create_directories(Path); }
  ~TTempDir() { fs::remove_all(Path); }
};

// Returns the command's exit code, taken out of the wait status that system gives; what the
// command prints is discarded.
int Shell(const std::string& command) {
  return WEXITSTATUS(std::system((command + " >/dev/null 2>&1").c_str()));
}

// Expects the four plates in dir to hold, for every pixel of the image's working area, the ink
// amounts of the picture's pixel as grey.
void ExpectExactPlates(const std::string& formFile, const fs::path& dir) {
  // The form reader makes components from the class names in the file, so the image's class must
  // be known before the form is read.
  Vcl::RegisterClass(Dvcmyk::TDvCMYKImage::ClassInfo());
  std::ifstream in(formFile, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto form = Vcl::ReadAnyForm(Vcl::ParseForm(bytes, formFile), nullptr);
  auto* image = dynamic_cast<Dvcmyk::TDvCMYKImage*>(form->FindComponent("Image1"));
  ASSERT_NE(image, nullptr);
  Vcl::TBitmap picture;
  picture.Assign(*image->GetPicture()->GetBitmap());
  // The comparison below steps three bytes per pixel, so a palette picture is converted first, in
  // a copy that leaves the form's own picture alone.
  picture.SetPixelFormat(Vcl::pf24bit);
  const int w = image->GetWidth(), h = image->GetHeight();
  ASSERT_GT(w, 0);
  // The loops below run over the image's size but read the picture's rows, so the image may not be
  // larger than the picture.
  ASSERT_LE(w, picture.GetWidth());
  ASSERT_LE(h, picture.GetHeight());
  Vcl::TBitmap plates[4];
  for (int i = 0; i < 4; ++i) {
    plates[i].LoadFromFile((dir / (std::string("Image1-") + "CMYK"[i] + ".bmp")).string());
    ASSERT_EQ(plates[i].GetWidth(), w);
    ASSERT_EQ(plates[i].GetHeight(), h);
  }
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A 24-bit row stores blue, green, red in that order.
      const std::uint8_t* p = picture.GetScanline(y) + 3 * x;
      const int b = p[0], g = p[1], r = p[2];
      const int max = std::max({r, g, b});
      // Black is what the brightest channel lacks to 255, and each colour ink is how far its
      // channel falls below the brightest. For r=200, g=150, b=50 the maximum is 200, giving C=0,
      // M=50, Y=150, K=55.
      const int ink[4] = {max - r, max - g, max - b, 255 - max};
      for (int i = 0; i < 4; ++i) {
        const std::uint8_t* q = plates[i].GetScanline(y) + 3 * x;
        // A plate pixel counts once however many of its three bytes differ, and the single check
        // after the loops reports the total instead of one failure per pixel.
        wrong += q[0] != ink[i] || q[1] != ink[i] || q[2] != ink[i];
      }
    }
  EXPECT_EQ(wrong, 0);
}

TEST(PlatesExample, SeparatesTheFormFromItsOwnResource) {
  TTempDir out;
  ASSERT_EQ(Shell(kBin + "/plates_example --yes " + out.Path.string()), 0);
  ExpectExactPlates(PLATES_FORM, out.Path);
  // Cancel leaves the palette picture as it is: no plates.
  TTempDir none;
  EXPECT_EQ(Shell(kBin + "/plates_example --no " + none.Path.string()), 1);
  EXPECT_FALSE(fs::exists(none.Path / "Image1-C.bmp"));
}

TEST(PlatesExample, SeparatesAFormTheDesignerSaved) {
  TTempDir dir;
  const fs::path script = dir.Path / "design.txt";
  const fs::path form = dir.Path / "Designed.dfm";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before the designer reads it.
  std::ofstream(script) << "# a 24-bit picture on a form of the example's class\n"
                           "new TPlatesForm PlatesForm\n"
                           "set PlatesForm.Caption 'Designed'\n"
                           "add TDvCMYKImage Image1\n"
                           "set Image1.Width 32\n"
                           "set Image1.Height 20\n"
                           "set Image1.Stretch True\n"
                           "set Image1.OnClick Image1Click\n"
                           "picture Image1 " TINTSEP_SOURCE_DIR
                           "/testdata/formats/rgb.png\n"
                           "save " +
                               form.string() + " binary\n";
  ASSERT_EQ(Shell(kBin + "/tintsep design --package Tintsep --script " + script.string()), 0);
  // Neither --yes nor --no is needed: the picture is already 24-bit, so no question comes up.
  ASSERT_EQ(Shell(kBin + "/plates_example --form " + form.string() + " " + dir.Path.string()), 0);
  ExpectExactPlates(form.string(), dir.Path);

  // The picture on the form is the file's, pixel for pixel.
  Tintsep::RegisterPictureFormats();
  // Loading a PNG here relies on the formats registered just above.
  Vcl::TPicture png;
  png.LoadFromFile(TINTSEP_SOURCE_DIR "/testdata/formats/rgb.png");
  std::ifstream in(form, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto read = Vcl::ReadAnyForm(Vcl::ParseForm(bytes, form.string()), nullptr);
  auto* image = dynamic_cast<Dvcmyk::TDvCMYKImage*>(read->FindComponent("Image1"));
  ASSERT_NE(image, nullptr);
  // Both bitmaps are saved to memory and compared as bytes, which covers size and pixel format as
  // well as pixels.
  Vcl::TMemoryStream a, b;
  png.GetBitmap()->SaveToStream(a);
  image->GetPicture()->GetBitmap()->SaveToStream(b);
  EXPECT_EQ(a.GetBytes(), b.GetBytes());
}

TEST(PlatesExample, TheDesignerNamesTheLineOfAFailingCommand) {
  TTempDir dir;
  const fs::path script = dir.Path / "bad.txt";
  std::ofstream(script) << "new TPlatesForm PlatesForm\n\nadd TDvCMYKImage Image1\n"
                           "set Image1.Strech True\n";
  const std::string err = (dir.Path / "err.txt").string();
  // Shell would throw the error text away, so the command is run directly with stderr sent to a
  // file; the shift by 8 takes the exit code from the wait status.
  EXPECT_EQ(std::system((kBin + "/tintsep design --package Tintsep --script " + script.string() +
                         " 2>" + err)
                            .c_str()) >>
                8,
            1);
  std::ifstream in(err);
  const std::string message((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(
      message.find(script.string() + ":4: Image1.Strech: TDvCMYKImage has no property Strech"),
      std::string::npos)
      << message;
}

}  // namespace
