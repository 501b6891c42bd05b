// Modules through the seam: finding, naming, symbols of the module itself only.

#include <gtest/gtest.h>

#include <filesystem>

#include "vcl/Resources.h"
#include "vcl/Windows.h"

namespace {

using namespace Vcl;

TEST(Modules, LoadsBesideTheExecutableAndNamesItsFile) {
  const HMODULE runtime = LoadLibraryA("libvcl40.so");
  ASSERT_NE(runtime, nullptr) << GetLastErrorText();
  // GetModuleFileNameA resolves links, so the expected path is made canonical as well.
  EXPECT_EQ(GetModuleFileNameA(runtime),
            std::filesystem::canonical(TINTSEP_BIN_DIR "/libvcl40.so").string());
  // The mangled name of Vcl::LoadLibraryA(const char*), a symbol the library defines itself.
  EXPECT_NE(GetProcAddress(runtime, "_ZN3Vcl12LoadLibraryAEPKc"), nullptr);
  // malloc is reached through vcl40 but belongs to the C library.
  EXPECT_EQ(GetProcAddress(runtime, "malloc"), nullptr);
  // The error text must name the symbol that was refused.
  EXPECT_NE(GetLastErrorText().find("malloc"), std::string::npos);
  EXPECT_EQ(FindResourceA(runtime, "ANY", RT_RCDATA), nullptr) << "vcl40 carries no resources";
  EXPECT_EQ(FreeLibrary(runtime), 1);
}

TEST(Modules, MissingModuleFailsWithItsName) {
  EXPECT_EQ(LoadLibraryA("libNoSuchModule.so"), nullptr);
  EXPECT_NE(GetLastErrorText().find("libNoSuchModule.so"), std::string::npos) << GetLastErrorText();
  // An empty name must fail too, not stand for the main program as null does elsewhere.
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(FreeLibrary(nullptr), 0);
}

TEST(Modules, MainProgramIsModuleNull) {
  const std::string self = GetModuleFileNameA(nullptr);
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole string is compared.
  EXPECT_EQ(self.substr(self.rfind('/') + 1), "platform_Modules_test");
  EXPECT_EQ(FindResourceA(nullptr, "ANY", RT_RCDATA), nullptr);
  // A null resource is refused even though a null module is valid.
  EXPECT_EQ(LockResource(nullptr, nullptr), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

}  // namespace
