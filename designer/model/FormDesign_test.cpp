// The designer's model does what `tintsep design` does: the same steps give the same form, byte
// for byte, so that the visual designer and the scriptable one are one designer.

#include "FormDesign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vcl/FormFormats.h"
#include "vcl/Graphics.h"

// The file helpers after the library's headers: on Windows they bring the system's header,
// whose macros would rename the library's declarations.
#include "FileTestKit.h"

namespace Tintsep {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes from newline translation. A file that cannot be opened gives an
// empty vector rather than an exception, so a missing save shows up as a failed comparison in the
// test.
std::vector<std::uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class FormDesignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = Vcl::MakeTempFolder("design");
    Vcl::TBitmap picture;
    picture.SetPixelFormat(Vcl::pf24bit);
    picture.SetSize(5, 3);
    // Each row is 5 pixels of 3 bytes, hence 15. The largest value is 17 * 14 + 2 = 240, so
    // nothing wraps and no two bytes are equal: a swapped row or channel would change the saved
    // form.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 15; ++x)
        picture.GetScanline(y)[x] = static_cast<std::uint8_t>(17 * x + y);
    picture.SaveToFile((dir_ / "picture.bmp").string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `tintsep design` with the commands; returns its saved form.
  std::vector<std::uint8_t> Scripted(const std::string& commands, bool binary) {
    // One name per format, so that a test can script both without the second save replacing the
    // first.
    const fs::path saved = dir_ / (binary ? "scripted.bin" : "scripted.dfm");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // command below reads the script.
    std::ofstream(dir_ / "steps.txt")
        << commands << "save " << saved.string() << (binary ? " binary" : "") << "\n";
    const std::string command = std::string(TINTSEP_BIN_DIR) + "/tintsep design --package " +
                                "Tintsep --script " + (dir_ / "steps.txt").string() + " >/dev/null";
    // ASSERT_EQ cannot be used in a function that returns a value, so after a failed run the file
    // is still read.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return FileBytes(saved);
  }

  fs::path dir_;
};

TEST_F(FormDesignTest, TheStepsOfTintsepDesignGiveTheSameForm) {
  TFormDesign design;
  design.LoadPackage("Tintsep");
  design.New("TForm1", "Form1");
  // The script below starts with the final names instead, so equal bytes also show that renaming
  // leaves no trace in the form.
  design.Set("Form1", "Name", "'PlatesForm'");
  EXPECT_EQ(design.FormClass(), "TPlatesForm");
  design.Set("PlatesForm", "ClientWidth", "427");
  design.Set("PlatesForm", "ClientHeight", "273");
  const Vcl::TComponent& image = design.Add("TDvCMYKImage");
  EXPECT_EQ(image.GetName(), "DvCMYKImage1");
  // Asking reserves nothing: 1 is taken by the component just added, so 2 is the first free
  // number.
  EXPECT_EQ(design.UniqueName("TDvCMYKImage"), "DvCMYKImage2");
  design.Set("DvCMYKImage1", "Name", "'Image1'");
  EXPECT_THROW(design.Set("PlatesForm", "Name", "'Image1'"), EDesignError);
  // The first element spells out std::pair because the list's type is deduced from it; the bare
  // braces after it have none.
  for (const auto& [prop, value] : {std::pair{"Left", "16"},
                                    {"Top", "24"},
                                    {"Width", "5"},
                                    {"Height", "3"},
                                    {"Stretch", "True"},
                                    {"OnClick", "Image1Click"}})
    design.Set("Image1", prop, value);
  design.LoadPicture("Image1", (dir_ / "picture.bmp").string());
  EXPECT_TRUE(design.Modified());
  EXPECT_EQ(TFormDesign::ValueText(image, *Vcl::GetPropInfo(image.ClassType(), "Picture")),
            "(TBitmap 5x3, 24-bit)");

  const std::string steps =
      "new TPlatesForm PlatesForm\nset PlatesForm.ClientWidth 427\n"
      "set PlatesForm.ClientHeight 273\nadd TDvCMYKImage Image1\n"
      "set Image1.Left 16\nset Image1.Top 24\nset Image1.Width 5\n"
      "set Image1.Height 3\nset Image1.Stretch True\n"
      "set Image1.OnClick Image1Click\npicture Image1 " +
      (dir_ / "picture.bmp").string() + "\n";
  EXPECT_EQ(design.Bytes(/*binary=*/false), Scripted(steps, false));
  const std::vector<std::uint8_t> file = design.Bytes(/*binary=*/true);
  EXPECT_EQ(file, Scripted(steps, true));

  // A binary form file carries the 16-bit resource heading before its TPF0.
  const std::vector<std::uint8_t> binary = design.Bytes(/*binary=*/true, /*heading=*/false);
  // The length is given because the literal holds zero bytes, at which a plain conversion would
  // stop after two characters: 3 bytes, 11 letters, a zero and 2 more make 17.
  const std::string heading = std::string("\xFF\x0A\x00TPLATESFORM\x00\x30\x10", 17);
  // Fatal on a mismatch, since the lines below index the file up to byte 20.
  ASSERT_EQ(file.size(), heading.size() + 4 + binary.size());
  EXPECT_EQ(std::string(file.begin(), file.begin() + 17), heading);
  // The length is little-endian and counts only what follows it: 2C 01 00 00 would be 300.
  EXPECT_EQ(file[17] | file[18] << 8 | file[19] << 16 | file[20] << 24,
            static_cast<int>(binary.size()));
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 21, file.end()), binary);
  EXPECT_EQ(Vcl::ParseForm(file, "saved.dfm").Root.Name, "PlatesForm");
}

TEST_F(FormDesignTest, AFormTheCheckRefusesLeavesTheDesignAsItWas) {
  TFormDesign design;
  design.New("TForm1", "Form1");
  design.Set("Form1", "Tag", "5");
  const std::string small = fs::path(TINTSEP_SOURCE_DIR) / "testdata/forms/small.dfm";
  bool checked = false;
  EXPECT_THROW(design.Load(small, nullptr,
                           [&](Vcl::TComponent& form) {
                             // Recorded before the throw, to prove that the file was read
                             // completely enough to hold its component when the check refused it.
                             checked = form.FindComponent("Image1") != nullptr;
                             throw Vcl::EOutOfResources("too big to show");
                           }),
               Vcl::EOutOfResources);
  EXPECT_TRUE(checked) << "the check was not given the form read";
  EXPECT_EQ(design.FormClass(), "TForm1");
  EXPECT_EQ(design.Form().GetTag(), 5);
  EXPECT_TRUE(design.Modified());

  // The same file with a check that passes: the refusal above came from the check alone.
  design.Load(small, nullptr, [](Vcl::TComponent&) {});
  EXPECT_EQ(design.FormClass(), "TForm");
  EXPECT_NE(design.Form().FindComponent("Image1"), nullptr);
  EXPECT_FALSE(design.Modified());
}

}  // namespace
}  // namespace Tintsep
