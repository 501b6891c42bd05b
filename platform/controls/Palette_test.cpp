// The class registry and the palette, with classes of the test itself (the main program, which
// carries no resources, so entries have the default glyph).

#include "vcl/Palette.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/System.h"
#include "vcl/Packages.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"

namespace {

using namespace Vcl;

const TClassInfo kAlpha{"TAlpha"};
const TClassInfo kBeta{"TBeta"};
// Differs from kAlpha only in case, which is enough to clash because class names are compared
// without regard to it.
const TClassInfo kOtherAlpha{"TALPHA"};

// The registry and the palette are shared by the whole process, so each test has to give back what
// it registered. TearDown removes the entries of the main program, whose module is null here, then
// those of the runtime package if a test loaded it, and checks that no page is left.
class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    UnregisterModule(nullptr);
    if (runtime_ != nullptr) {
      // Entries must go before the library does, or they would point into a module that is no
      // longer loaded.
      UnregisterModule(runtime_);
      FreeLibrary(runtime_);
    }
    EXPECT_TRUE(GetPalettePages().empty());
  }
  // Provides a second module for tests that need one, loaded on the first call and kept until
  // TearDown.
  HMODULE Runtime() {
    if (runtime_ == nullptr) runtime_ = LoadLibraryA(PackageFileName("vcl40").c_str());
    return runtime_;
  }
  HMODULE runtime_ = nullptr;
};

TEST_F(RegistryTest, PagesKeepTheirOrderAndEntriesAreNotRepeated) {
  const TClassInfo* alpha[] = {&kAlpha};
  const TClassInfo* both[] = {&kBeta, &kAlpha};
  RegisterComponents("Second", alpha);
  RegisterComponents("First", both);
  // Repeating the first call must neither move the page nor add a second entry.
  RegisterComponents("Second", alpha);

  const std::vector<TPalettePage> pages = GetPalettePages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].Name, "Second");
  ASSERT_EQ(pages[0].Entries.size(), 1u);
  EXPECT_EQ(pages[0].Entries[0].GlyphName, "TALPHA");
  EXPECT_EQ(pages[0].Entries[0].Glyph, nullptr) << "no bitmap resource: the default glyph";
  EXPECT_EQ(pages[1].Name, "First");
  ASSERT_EQ(pages[1].Entries.size(), 2u);
  EXPECT_EQ(pages[1].Entries[0].Class, &kBeta);
  EXPECT_EQ(&FindClass("tbeta"), &kBeta);
}

TEST_F(RegistryTest, ClashingNameRegistersNothing) {
  const TClassInfo* alpha[] = {&kAlpha};
  RegisterComponents("Page", alpha);
  // kBeta would be free on its own and comes first, so its absence afterwards shows that the whole
  // call was refused, not just the class that clashed.
  const TClassInfo* clash[] = {&kBeta, &kOtherAlpha};
  EXPECT_THROW(RegisterComponents("Other", clash), EClassNotFound);
  EXPECT_THROW(RegisterClass(kOtherAlpha), EClassNotFound);
  EXPECT_EQ(GetPalettePages().size(), 1u);
  EXPECT_EQ(GetClass("TBeta"), nullptr);
  const TClassInfo* null[] = {nullptr};
  EXPECT_THROW(RegisterComponents("Page", null), EClassNotFound);
}

TEST_F(RegistryTest, UnknownOrNonComponentClassesCannotBeCreated) {
  try {
    FindClass("TNoSuch");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class TNoSuch not found");
  }
  RegisterClass(kAlpha);
  // TAlpha is registered but is no component, so finding the name is not enough to create it.
  EXPECT_THROW(CreateComponentByName("TAlpha", nullptr), EClassNotFound);
  EXPECT_THROW(CreateComponentByName("TNoSuch", nullptr), EClassNotFound);
}

TEST_F(RegistryTest, UnregisterModuleTakesBackOnlyItsOwn) {
  const TClassInfo* alpha[] = {&kAlpha};
  const TClassInfo* beta[] = {&kBeta};
  RegisterComponents("Shared", alpha);
  {
    TRegisteringModule registering(Runtime());
    EXPECT_EQ(GetRegisteringModule(), Runtime());
    RegisterComponents("Shared", beta);
    // kBeta now stands on both pages for the runtime package. Unloading that takes one entry from
    // "Shared", which keeps kAlpha, and empties "Own", which then disappears.
    RegisterComponents("Own", beta);
  }
  EXPECT_EQ(GetRegisteringModule(), nullptr);
  ASSERT_EQ(GetPalettePages().size(), 2u);

  UnregisterModule(Runtime());
  const std::vector<TPalettePage> pages = GetPalettePages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Name, "Shared");
  ASSERT_EQ(pages[0].Entries.size(), 1u);
  EXPECT_EQ(pages[0].Entries[0].Class, &kAlpha);
  EXPECT_EQ(GetClass("TBeta"), nullptr);
  EXPECT_NE(GetClass("TAlpha"), nullptr);
}

TEST_F(RegistryTest, ConcurrentRegistrationsAreAllKept) {
  constexpr int kThreads = 8;
  std::vector<std::string> names;
  for (int i = 0; i < kThreads; ++i) names.push_back("TThread" + std::to_string(i));
  // The vector is filled before any thread starts, because the threads register pointers to its
  // elements and a later push_back could move them.
  std::vector<TClassInfo> classes;
  for (const std::string& n : names) classes.push_back(TClassInfo{n});
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const TClassInfo* one[] = {&classes[i]};
      RegisterComponents("Threads", one);
    });
  for (std::thread& t : threads) t.join();
  const std::vector<TPalettePage> pages = GetPalettePages();
  // All threads ask for the same page, so a race in creating it would show as a second page or a
  // lost entry.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Entries.size(), static_cast<std::size_t>(kThreads));
  for (const std::string& n : names) EXPECT_NE(GetClass(n), nullptr) << n;
}

}  // namespace
