/*
 * Checks the command-line parsers by feeding them argument lists and comparing the option structs,
 * or the usage errors, that come back. Most tests go through a small helper for the separate
 * subcommand, while palette has no test here. Failing command lines and misspelt names sit in
 * tables, whose loops attach the current row to a failure. Suggestions are tested twice, on fixed
 * name lists and as part of the full error text. The tests share no state, so they can run in any
 * order.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tintsep {
namespace {

// Taking the vector by value lets a test pass a braced list; the span the parser gets views args,
// which lives until the call returns.
TSeparateOptions Parse(std::vector<std::string> args) { return ParseSeparateOptions(args); }

TEST(OptionsTest, DefaultsWriteGreyPngIntoTheCurrentFolder) {
  const TSeparateOptions o = Parse({"a.png"});
  EXPECT_EQ(o.Inputs, std::vector<std::string>{"a.png"});
  EXPECT_EQ(o.OutputDir, ".");
  EXPECT_EQ(o.Format, TPlateFormat::Png);
  EXPECT_FALSE(o.Cmyk || o.Preview || o.Yes || o.Help || o.Version);
  EXPECT_EQ(o.Jobs, 0u);
  EXPECT_FALSE(o.MaxPixels.has_value());
}

TEST(OptionsTest, EveryOptionInEachSpelling) {
  const TSeparateOptions a = Parse({"-o", "out", "--format", "bmp", "--cmyk", "--preview", "--yes",
                                    "-j", "3", "--max-pixels", "100", "x.png", "y.jpg"});
  // The options stand between the two inputs here, so this spelling also shows that options may
  // follow an input and that the inputs keep their order.
  const TSeparateOptions b = Parse({"x.png", "-oout", "--format=bmp", "--cmyk", "--preview", "-y",
                                    "-j3", "--max-pixels=100", "y.jpg"});
  const TSeparateOptions c =
      Parse({"--output=out", "--jobs", "3", "--format", "bmp", "--cmyk", "--preview", "--yes",
             "--max-pixels", "100", "--", "x.png", "y.jpg"});
  for (const TSeparateOptions* o : {&a, &b, &c}) {
    EXPECT_EQ(o->Inputs, (std::vector<std::string>{"x.png", "y.jpg"}));
    EXPECT_EQ(o->OutputDir, "out");
    EXPECT_EQ(o->Format, TPlateFormat::Bmp);
    EXPECT_TRUE(o->Cmyk && o->Preview && o->Yes);
    EXPECT_EQ(o->Jobs, 3u);
    // An empty optional compares unequal to 100, so this also fails when the limit was not set.
    EXPECT_EQ(o->MaxPixels, 100u);
  }
  // The capital in "Absolute" is deliberate: the value must still be recognised, giving intent 3.
  const TSeparateOptions p =
      Parse({"--profile=p.icc", "--intent=Absolute", "--black-point-compensation", "x"});
  EXPECT_EQ(p.Profile, "p.icc");
  EXPECT_EQ(p.Intent, 3);
  EXPECT_TRUE(p.BlackPoint);
  EXPECT_EQ(Parse({"--profile", "p.icc", "x"}).Intent, 0);
}

TEST(OptionsTest, FormatsAndTheirExtensions) {
  EXPECT_STREQ(PlateExtension(Parse({"--format", "png", "a"}).Format), "png");
  EXPECT_STREQ(PlateExtension(Parse({"--format", "tiff", "a"}).Format), "tif");
  EXPECT_STREQ(PlateExtension(Parse({"--format", "bmp", "a"}).Format), "bmp");
}

TEST(OptionsTest, AfterDoubleDashEverythingIsAnInput) {
  // Before the "--", the trailing "-j" would be an option lacking its value and raise an error.
  EXPECT_EQ(Parse({"--", "--yes", "-j"}).Inputs, (std::vector<std::string>{"--yes", "-j"}));
  EXPECT_FALSE(Parse({"--", "--yes"}).Yes);
}

TEST(OptionsTest, HelpAndVersionNeedNoInput) {
  EXPECT_TRUE(Parse({"--help"}).Help);
  EXPECT_TRUE(Parse({"-h"}).Help);
  EXPECT_TRUE(Parse({"--version"}).Version);
}

TEST(OptionsTest, UsageErrorsNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each message is only a part of the expected text. In the second row "out" is taken as the
  // value of -o, which leaves no input. Depth 16 and bmp are each accepted alone, and only the
  // pair is refused. The 23-digit pixel count exceeds 64 bits, whose maximum has 20 digits, and
  // must be refused rather than wrapped.
  const Case cases[] = {
      {{}, "no input"},
      {{"-o", "out"}, "no input"},
      {{"--frobnicate", "a"}, "unknown option '--frobnicate'"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"a", "-o"}, "-o wants a value"},
      {{"--format", "gif", "a"}, "--format wants png, tiff or bmp, not 'gif'"},
      {{"--depth", "12", "a"}, "--depth wants 8 or 16, not '12'"},
      {{"--depth", "16", "--format", "bmp", "a"}, "--depth 16: BMP plates hold 8 bits"},
      {{"-j", "0", "a"}, "-j wants a whole number"},
      {{"-j", "two", "a"}, "-j wants a whole number"},
      {{"-j", "-1", "a"}, "-j wants a whole number"},
      {{"--max-pixels", "0", "a"}, "--max-pixels wants a whole number"},
      {{"--max-pixels", "12abc", "a"}, "--max-pixels wants a whole number"},
      {{"--max-pixels", "99999999999999999999999", "a"}, "--max-pixels wants a whole number"},
      {{"--yes=no", "a"}, "--yes takes no value"},
      {{"-o", "", "a"}, "-o wants a folder"},
      {{"--formt", "a"}, "unknown option '--formt'; did you mean '--format'?"},
      {{"-format", "a"}, "unknown option '-format'; did you mean '--format'?"},
      {{"--profile", "", "a"}, "--profile wants a CMYK colour profile"},
      {{"--profile", "x.icc", "--intent", "vivid", "a"}, "--intent wants perceptual, relative"},
      {{"--intent", "relative", "a"}, "need --profile"},
      {{"--black-point-compensation", "a"}, "need --profile"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets keep an empty argument visible: "-o", "", "a" is traced as [-o][][a].
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    try {
      Parse(c.args);
      ADD_FAILURE() << "no usage error";
    } catch (const EUsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A slip gets the nearest name: a letter wrong, one left out, two swapped, a prefix; a word far
// from every name, or too short to tell, gets none.
TEST(OptionsTest, SlipsGetTheNearestName) {
  const std::vector<std::string> options{"--format", "--force", "--no-clobber", "-h", "--help"};
  const std::vector<std::string> commands{"separate", "palette", "new", "list", "load"};
  // "--formt" is one edit from "--format" but two from "--force", so the nearer wins. "--no-clob"
  // lacks three letters, beyond the limit of two, and is found as a prefix. "-x" is one edit from
  // "-h" yet gets nothing, being too short to tell.
  const struct {
    const char* word;
    const std::vector<std::string>& names;
    const char* want;  // "": no suggestion
  } cases[] = {
      {"--formt", options, "--format"},
      {"--fromat", options, "--format"},
      {"--no-clob", options, "--no-clobber"},
      {"--frobnicate", options, ""},
      {"-x", options, ""},
      {"--hepl", options, "--help"},
      {"seperate", commands, "separate"},
      {"lst", commands, "list"},
      {"x", commands, ""},
      {"pal", commands, "palette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(DidYouMean(c.word, c.names),
              *c.want ? std::string("; did you mean '") + c.want + "'?" : std::string());
  }
}

TEST(OptionsTest, DesignAndConvertTakeOptionsTheSameWay) {
  const TDesignOptions d = ParseDesignOptions(std::vector<std::string>{
      "--package=A", "new TForm1", "--package", "B", "--script=s.txt", "--", "--odd"});
  EXPECT_EQ(d.Packages, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(d.Script, "s.txt");
  EXPECT_EQ(d.Commands, (std::vector<std::string>{"new TForm1", "--odd"}));
  const TConvertOptions c =
      ParseConvertOptions(std::vector<std::string>{"--text", "--", "-a", "b"});
  // Comparing with false needs a value to be present, so an optional left empty by an ignored
  // --text would fail here.
  EXPECT_EQ(c.ToBinary, false);
  EXPECT_EQ(c.Input, "-a");
  EXPECT_EQ(c.Output, "b");
  EXPECT_TRUE(ParseConvertOptions(std::vector<std::string>{"-h"}).Help);
  // In turn: a flag given a value, a missing output, and an unknown option. The first element
  // spells out its type because the loop deduces the list's element type from it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--binary=yes", "a", "b"}, {"a"}, {"--frob", "a", "b"}}) {
    EXPECT_THROW(ParseConvertOptions(args), EUsageError);
  }
  EXPECT_THROW(ParseDesignOptions(std::vector<std::string>{"list", "--script"}), EUsageError);
}

TEST(OptionsTest, HelpStatesTheRuleWithAWorkedColour) {
  const std::string help = HelpText();
  // The worked colour follows the formulas: max is 200, so C = 200 - 200 = 0, M = 200 - 100 = 100,
  // Y = 200 - 50 = 150 and K = 255 - 200 = 55.
  for (const char* text : {"K = 255 - max(R, G, B)", "C = max - R", "M = max - G", "Y = max - B",
                           "0 = no ink", "R 200 G 100 B 50 gives C 0 M 100 Y 150 K 55"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace Tintsep
