// Loading the package Tintsep as a designer does: its description, units, palette entry and glyph.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/System.h"
#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "vcl/Packages.h"
#include "vcl/Palette.h"
#include "vcl/Registry.h"
#include "vcl/Resources.h"
#include "vcl/SysUtils.h"

namespace {

using namespace Vcl;

// Loads packages by name and compares what registration, resource lookup and the starting and
// stopping of units leave in state shared by the whole process. The fixture installs a unit event
// handler that writes to log_, so that a test can check the exact order of events against a list.
// Loading and registering are separate steps: a test that needs the palette runs CallRegister
// between LoadPackage and UnloadPackage. TearDown puts the former handler back and fails a test
// that left a package or a palette page behind, so each successful load needs an unload of its
// own.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler captures this fixture, so it must not stay installed once the test object is
    // gone; the handler it replaces is kept for TearDown.
    previous_ = SetUnitEventHandler([this](const std::string& package, const std::string& unit,
                                           TUnitEvent event) {
      // One string per event, such as "start Tintsep.SysInit"; an event other than Initialize is
      // logged as "stop".
      log_.push_back((event == TUnitEvent::Initialize ? "start " : "stop ") + package + "." + unit);
    });
  }
  void TearDown() override {
    SetUnitEventHandler(previous_);
    EXPECT_TRUE(GetLoadedPackages().empty());
    EXPECT_TRUE(GetPalettePages().empty());
  }

  std::vector<std::string> log_;
  TUnitEventHandler previous_;
};

// Finds the package's exported registration function by name and runs it. ASSERT_NE leaves only
// this helper when the export is missing, so the caller goes on and fails at its own palette
// checks.
void CallRegister(HMODULE module) {
  auto reg = reinterpret_cast<void (*)()>(GetProcAddress(module, "Tintsep_Register"));
  ASSERT_NE(reg, nullptr) << GetLastErrorText();
  // Must live across the call to reg: it says which module is registering, and the palette entry
  // is later expected to carry that handle.
  TRegisteringModule registering(module);
  reg();
}

TEST_F(PackageTest, RegisterPutsTheComponentWithItsGlyphOnDorvane) {
  const HMODULE module = LoadPackage("Tintsep");
  ASSERT_TRUE(GetPalettePages().empty()) << "nothing registers on load";
  CallRegister(module);

  const std::vector<TPalettePage> pages = GetPalettePages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Name, "Dorvane");
  ASSERT_EQ(pages[0].Entries.size(), 1u);
  const TPaletteEntry& entry = pages[0].Entries[0];
  EXPECT_EQ(entry.Class->Name, "TDvCMYKImage");
  EXPECT_EQ(entry.Module, module);
  EXPECT_EQ(entry.GlyphName, "TDVCMYKIMAGE");
  ASSERT_NE(entry.Glyph, nullptr);
  const TBitmap& glyph = *entry.Glyph;
  EXPECT_EQ(glyph.GetWidth(), 24);
  EXPECT_EQ(glyph.GetHeight(), 24);
  EXPECT_EQ(glyph.GetPixelFormat(), pf4bit);
  // Colours as 0xRRGGBB in palette order; index 3 is 0x808000, the olive that the corner checks
  // look for.
  const std::uint32_t standard[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                      0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  ASSERT_EQ(glyph.GetPalette().size(), 16u);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const TRGBQuad q = glyph.GetPalette()[i];
    // Packs the quad the same way: red 128, green 128, blue 0 gives 0x808000.
    EXPECT_EQ(std::uint32_t{q.Red} << 16 | q.Green << 8 | q.Blue, standard[i]);
  }
  // The ground is olive in every corner.
  EXPECT_EQ(glyph.GetScanline(0)[0] >> 4, 3);
  // At 4 bits a pixel the 24 pixels of a row fill bytes 0 to 11, the left pixel of each pair in
  // the high half; the low half of byte 11 is thus pixel 23, the right edge.
  EXPECT_EQ(glyph.GetScanline(0)[11] & 0xF, 3);
  EXPECT_EQ(glyph.GetScanline(23)[0] >> 4, 3);
  EXPECT_EQ(glyph.GetScanline(23)[11] & 0xF, 3);

  // Compares addresses: the class found by name has to be the very object the palette entry points
  // to, not an equal copy.
  EXPECT_EQ(&FindClass("TDvCMYKImage"), entry.Class);
  std::unique_ptr<TComponent> image(CreateComponentByName("TDvCMYKImage", nullptr));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(&image->ClassType(), entry.Class);
  // The component goes before the package is unloaded, because its class, and with it the
  // destructor, belongs to that module.
  image.reset();

  UnloadPackage(module);
  EXPECT_TRUE(GetPalettePages().empty());
  EXPECT_EQ(GetClass("TDvCMYKImage"), nullptr);
}

TEST_F(PackageTest, UnitsStartInRecordedOrderAndStopInReverse) {
  const HMODULE module = LoadPackage("Tintsep");
  const std::vector<std::string> started = {"start Tintsep.SysInit", "start Tintsep.Tintsep",
                                            "start Tintsep.Dvcmyk"};
  EXPECT_EQ(log_, started);
  // The export returns the handle the package holds for itself, which is compared with the one
  // LoadPackage gave out.
  auto hinstance = reinterpret_cast<HINSTANCE (*)()>(GetProcAddress(module, "Tintsep_HInstance"));
  ASSERT_NE(hinstance, nullptr);
  EXPECT_EQ(hinstance(), module) << "SysInit records the module's handle";

  // Loading again only counts: nothing starts twice, and the first unload stops nothing.
  EXPECT_EQ(LoadPackage("Tintsep"), module);
  // Two loads are outstanding here, so this unload leaves one: the log stays at three entries and
  // the package is still listed.
  UnloadPackage(module);
  EXPECT_EQ(log_, started);
  EXPECT_EQ(GetLoadedPackages(), std::vector<std::string>{"Tintsep"});

  // The second unload matches the first load and really stops the units, last started first.
  UnloadPackage(module);
  EXPECT_EQ(log_, (std::vector<std::string>{"start Tintsep.SysInit", "start Tintsep.Tintsep",
                                            "start Tintsep.Dvcmyk", "stop Tintsep.Dvcmyk",
                                            "stop Tintsep.Tintsep", "stop Tintsep.SysInit"}));
  // Both loads are used up, so a third unload has nothing to release and has to raise.
  EXPECT_THROW(UnloadPackage(module), EPackageError);
}

TEST_F(PackageTest, DescriptionSaysWhatThePackageContainsAndRequires) {
  const HMODULE module = LoadPackage("Tintsep");
  const TPackageInfo info = GetPackageInfo(module);
  EXPECT_EQ(info.Kind, TModuleKind::Package);
  EXPECT_EQ(info.Flags, pfNeverBuild) << "neither design-only nor run-only";
  EXPECT_EQ(info.Requires, std::vector<std::string>{"vcl40"});
  // The vector is compared whole, so the order of the units counts as well as their flags: the
  // main unit first, though SysInit is the one that starts first.
  const std::vector<TPackageUnitInfo> units = {
      {"Tintsep", ufMainUnit | ufPackageUnit}, {"Dvcmyk", 0}, {"SysInit", 0}};
  EXPECT_EQ(info.Contains, units);
  EXPECT_EQ(GetPackageDescription("Tintsep", info),
            "Tintsep: design and run time, never build; requires vcl40; contains Tintsep (main "
            "unit, package unit), Dvcmyk, SysInit");
  const TPackageOptions options = GetPackageOptions(module);
  // Searches for the pair, so other options and their order do not matter.
  EXPECT_NE(std::find(options.begin(), options.end(),
                      std::pair<std::string, std::string>{"ImplicitBuild", "Off"}),
            options.end());
  EXPECT_EQ(FindResourceHInstance(module), module) << "no resource module is chosen";
  UnloadPackage(module);
}

TEST_F(PackageTest, ModuleCarriesTheCompiledResourceFile) {
  std::ifstream in(TINTSEP_RES, std::ios::binary);
  ASSERT_TRUE(in) << TINTSEP_RES;
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  // The parsed file is the reference: each entry below is looked up both here and in the loaded
  // module, and the bytes have to agree.
  const std::vector<TResEntry> entries = ParseResFile(file, TINTSEP_RES);

  const HMODULE module = LoadPackage("Tintsep");
  struct Case {
    // A name or a type can be a string or a 16-bit number; number 1 appears twice below and is
    // told apart only by its type.
    TResName Name, Type;
  } cases[] = {{"TDVCMYKIMAGE", RT_BITMAP}, {"MAINICON", RT_GROUP_ICON},
               {std::uint16_t{1}, RT_ICON}, {std::uint16_t{1}, RT_VERSION},
               {"PACKAGEINFO", RT_RCDATA},  {"PACKAGEOPTIONS", RT_RCDATA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ResNameToString(c.Name));
    const TResEntry* e = FindResEntry(entries, c.Name, c.Type);
    ASSERT_NE(e, nullptr);
    const HRSRC res = FindResourceA(module, c.Name, c.Type);
    ASSERT_NE(res, nullptr) << GetLastErrorText();
    const auto* data = static_cast<const std::uint8_t*>(LockResource(module, res));
    // Has to be an ASSERT ahead of the byte comparison: std::equal takes its length from the
    // file's entry and would read past a shorter resource in the module.
    ASSERT_EQ(SizeofResource(module, res), e->Data.size());
    EXPECT_TRUE(std::equal(e->Data.begin(), e->Data.end(), data));
  }
  // The upper-case name was already found in the loop, so two null results cannot make this pass.
  EXPECT_EQ(FindResourceA(module, "tdvcmykimage", RT_BITMAP),
            FindResourceA(module, "TDVCMYKIMAGE", RT_BITMAP))
      << "names are compared without case";
  // The name exists, but as a bitmap; a lookup has to match the type too.
  EXPECT_EQ(FindResourceA(module, "TDVCMYKIMAGE", RT_ICON), nullptr);
  UnloadPackage(module);
}

TEST_F(PackageTest, ResourceModuleForTheChosenLanguageServesTheResources) {
  // A stand-in resource module: any module with resources will do; this one has no glyph.
  const std::string bin = TINTSEP_BIN_DIR;
  // The resource module is named after the package file with the language code as its extension,
  // and lies in the same directory.
  const std::string localised = bin + "/" + PackageFileName("Tintsep") + ".ZZT";
  std::filesystem::copy_file(bin + "/" + PackageFileName("TestNeedsMissing"), localised,
                             std::filesystem::copy_options::overwrite_existing);
  // Set before the load, which is when a resource module that cannot be loaded is expected to
  // raise, as the end of this test shows.
  SetResourceLanguage("ZZT");
  const HMODULE module = LoadPackage("Tintsep");
  const HMODULE resources = FindResourceHInstance(module);
  EXPECT_NE(resources, module);
  // Compares the files rather than the path strings, since one file can be spelled in several
  // ways.
  EXPECT_TRUE(std::filesystem::equivalent(GetModuleFileNameA(resources), localised))
      << GetModuleFileNameA(resources);
  CallRegister(module);
  ASSERT_EQ(GetPalettePages().size(), 1u);
  // Registration still adds the entry; only its glyph is null, as the bitmap is looked for in the
  // resource module, which has none.
  EXPECT_EQ(GetPalettePages()[0].Entries[0].Glyph, nullptr) << "the glyph comes from ZZT";
  UnloadPackage(module);

  // One that is there but cannot be loaded stops the load.
  std::ofstream(localised, std::ios::trunc) << "not a module";
  EXPECT_THROW(LoadPackage("Tintsep"), EPackageError);
  // The language outlives the test, so it is cleared, and the file removed, to keep later loads of
  // Tintsep from looking for ZZT.
  SetResourceLanguage("");
  std::filesystem::remove(localised);
  EXPECT_EQ(FindResourceHInstance(module), module);
}

TEST_F(PackageTest, MissingPackageIsNamed) {
  try {
    LoadPackage("NoSuchPackageAnywhere");
    // Reached only when the load returns normally; an exception of another type escapes the catch
    // and fails the test as well.
    FAIL() << "loaded";
  } catch (const EPackageError& e) {
    EXPECT_NE(e.Message().find("NoSuchPackageAnywhere"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(LoadPackage("vcl40"), EPackageError) << "the runtime is not loaded as a package";
}

TEST_F(PackageTest, MissingRequiredPackageLeavesNothingLoaded) {
  try {
    LoadPackage("TestNeedsMissing");
    FAIL() << "loaded";
  } catch (const EPackageError& e) {
    EXPECT_NE(e.Message().find(
                  "Package TestNeedsMissing requires package NoSuchPkg, which could not be found"),
              std::string::npos)
        << e.Message();
  }
  // The missing requirement is found before initialization begins, so there is nothing to undo.
  EXPECT_TRUE(log_.empty()) << "no unit started";
}

TEST_F(PackageTest, PackagesRequiringEachOtherAreRefused) {
  try {
    LoadPackage("TestCycleA");
    FAIL() << "loaded";
  } catch (const EPackageError& e) {
    // The message has to spell out the whole cycle, from the package asked for back to itself.
    EXPECT_NE(
        e.Message().find("TestCycleA requires itself: TestCycleA -> TestCycleB -> TestCycleA"),
        std::string::npos)
        << e.Message();
  }
  EXPECT_TRUE(log_.empty()) << "no unit started";
}

TEST_F(PackageTest, FailingUnitUndoesTheWholeLoad) {
  try {
    LoadPackage("TestFailingStart");
    FAIL() << "loaded";
  } catch (const EPackageError& e) {
    // The loader's message names the unit and carries the unit's own error text after the colon.
    EXPECT_NE(e.Message().find("unit TestUnit failed to start: TestUnit refuses to start"),
              std::string::npos)
        << e.Message();
  }
  // The required package was loaded first and is unloaded last; the unit that failed to start
  // is not shut down.
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "start Tintsep.SysInit", "start Tintsep.Tintsep", "start Tintsep.Dvcmyk",
                      "start TestFailingStart.SysInit", "start TestFailingStart.TestUnit",
                      "stop TestFailingStart.SysInit", "stop Tintsep.Dvcmyk",
                      "stop Tintsep.Tintsep", "stop Tintsep.SysInit"}));
}

}  // namespace
