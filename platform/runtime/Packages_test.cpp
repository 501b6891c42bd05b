// The package description formats: well-formed records and every way they can be malformed.

#include "vcl/Packages.h"

#include <gtest/gtest.h>

#include "vcl/SysUtils.h"

namespace {

using namespace Vcl;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters alone, with no terminating NUL and no length, so a caller that needs a
// length writes it first.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Takes a by value, so a chain of + grows a copy and leaves the named operands, such as good
// below, unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// A name is one length byte and then its characters: "vcl40" becomes 5 and five letters. Names
// here must stay under 256 characters to fit that byte.
Bytes Name(const std::string& s) { return Bytes{static_cast<std::uint8_t>(s.size())} + Text(s); }

// Requires "vcl40"; contains "Main" (main unit, package unit) and "SysInit".
Bytes SampleInfo() {
  // The tests below patch this record by offset: signature at 0, format version at 4, module kind
  // at 8, the count of required names at 10, and the length byte of "vcl40" at 12. The count of
  // units follows at 18, and the whole record is 35 bytes long.
  return Text("TSPK") + Bytes{1, 0, 1, 0, 0, 0} + Bytes{1, 0} + Name("vcl40") + Bytes{2, 0} +
         Bytes{ufMainUnit | ufPackageUnit} + Name("Main") + Bytes{0} + Name("SysInit");
}

TEST(PackageInfo, ReadsTheRecord) {
  const TPackageInfo info = ParsePackageInfo(SampleInfo(), "sample");
  EXPECT_EQ(info.Flags, pfNeverBuild);
  EXPECT_EQ(info.Kind, TModuleKind::Package);
  EXPECT_EQ(info.Requires, std::vector<std::string>{"vcl40"});
  const std::vector<TPackageUnitInfo> units = {{"Main", ufMainUnit | ufPackageUnit},
                                               {"SysInit", 0}};
  EXPECT_EQ(info.Contains, units);
  EXPECT_EQ(GetPackageDescription("Sample", info),
            "Sample: design and run time, never build; requires vcl40; contains Main (main unit, "
            "package unit), SysInit");
}

TEST(PackageInfo, MalformedRecordsRaise) {
  const Bytes good = SampleInfo();
  // Each case overwrites one byte of a fresh copy, so a throw can only come from that field. At
  // offset 12, a 0 makes the required name empty, while 200 claims more characters than the
  // 35-byte record holds.
  struct Case {
    const char* What;
    std::size_t Offset;
    std::uint8_t Value;
  } cases[] = {
      {"signature", 0, 'X'},          {"format version", 4, 2},       {"module kind", 8, 3},
      {"empty required name", 12, 0}, {"name past the end", 12, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes bad = good;
    bad[c.Offset] = c.Value;
    EXPECT_THROW(ParsePackageInfo(bad, "bad"), EPackageError);
  }
  EXPECT_THROW(ParsePackageInfo(good + Bytes{0}, "bad"), EPackageError) << "bytes after the end";
  // Stops before good.size() because the full record is valid; each shorter prefix, the empty one
  // included, has to be refused.
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    try {
      ParsePackageInfo(std::span(good).first(n), "cut");
      ADD_FAILURE() << "a cut record was read";
    } catch (const EPackageError& e) {
      // rfind with position 0 matches only at the start, so the message must open with the
      // caller's label.
      EXPECT_EQ(std::string(e.what()).rfind("cut: invalid PACKAGEINFO: ", 0), 0u) << e.what();
    }
  }
}

TEST(PackageOptions, ReadsAndRefusesCutRecords) {
  // After the entry count 2, a name has a one-byte length but its value a two-byte one. "Off" is
  // therefore preceded by 3, 0, and the empty Description is just 0, 0.
  const Bytes good = Text("TSPO") + Bytes{1, 0, 2, 0} + Name("ImplicitBuild") + Bytes{3, 0} +
                     Text("Off") + Name("Description") + Bytes{0, 0};
  const TPackageOptions options = ParsePackageOptions(good, "sample");
  const TPackageOptions expected = {{"ImplicitBuild", "Off"}, {"Description", ""}};
  EXPECT_EQ(options, expected);
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    // The longest prefix lacks only the second length byte of the empty value, and even that is an
    // error.
    EXPECT_THROW(ParsePackageOptions(std::span(good).first(n), "cut"), EPackageError);
  }
}

}  // namespace
