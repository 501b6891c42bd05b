// The .res reader: well-formed files, and every way a header or block can fail to fit.

#include "vcl/Resources.h"

#include <gtest/gtest.h>

#include "vcl/SysUtils.h"

namespace {

using namespace Vcl;
using Bytes = std::vector<std::uint8_t>;

// Low byte first, the order in which the parser reads words.
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Writes the two forms that the parser's Name reads: 0xFFFF and the ordinal, or one word per
// character and a zero word. Id 0 selects the text form.
void PutName(Bytes& b, const TResName& n) {
  if (n.Id != 0) {
    Put16(b, 0xFFFF);
    Put16(b, n.Id);
    return;
  }
  for (char c : n.Text) Put16(b, static_cast<std::uint8_t>(c));
  Put16(b, 0);
}

// Appends one entry as a resource compiler writes it.
void PutEntry(Bytes& b, const TResName& type, const TResName& name, const Bytes& data) {
  // The header is built apart because its size has to be written in front of it.
  Bytes h;
  PutName(h, type);
  PutName(h, name);
  while (h.size() % 4 != 0) h.push_back(0);
  Put32(h, 0);       // DataVersion
  Put16(h, 0x30);    // MemoryFlags
  Put16(h, 0x0409);  // LanguageId
  Put32(h, 0);       // Version
  Put32(h, 0);       // Characteristics
  Put32(b, static_cast<std::uint32_t>(data.size()));
  // HeaderSize counts the two leading DWORDs too, hence the 8. As 8 is a multiple of 4, padding h
  // on its own still aligns the fields in the file.
  Put32(b, static_cast<std::uint32_t>(h.size() + 8));
  b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), data.begin(), data.end());
  while (b.size() % 4 != 0) b.push_back(0);
}

// Entries start at 0, 32, 76 and 116, and the file is 160 bytes long. In the marker, 0xFFFF
// written as a DWORD gives FF FF 00 00, which is the ordinal 0.
Bytes SampleFile() {
  Bytes b;
  // The 32-bit marker: no data, type and name the ordinal 0.
  for (std::uint32_t v : {0u, 32u, 0xFFFFu, 0xFFFFu, 0u, 0u, 0u, 0u}) Put32(b, v);
  PutEntry(b, RT_BITMAP, "GLYPH", {1, 2, 3});
  PutEntry(b, RT_RCDATA, std::uint16_t{7}, {4, 5, 6, 7, 8});
  PutEntry(b, "CUSTOM", "X", {});
  return b;
}

TEST(ResFile, ReadsEntriesAndSkipsTheMarker) {
  const Bytes file = SampleFile();
  const std::vector<TResEntry> entries = ParseResFile(file, "sample.res");
  // Four entries were written; the marker isn't returned.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Type.Id, RT_BITMAP);
  EXPECT_EQ(entries[0].Name.Text, "GLYPH");
  EXPECT_EQ(entries[0].LanguageId, 0x0409);
  EXPECT_EQ(entries[0].Data.size(), 3u);
  EXPECT_EQ(entries[0].Data[2], 3);
  EXPECT_EQ(entries[1].Name.Id, 7);
  EXPECT_EQ(entries[1].Data.size(), 5u);
  EXPECT_EQ(entries[2].Type.Text, "CUSTOM");
  EXPECT_TRUE(entries[2].Data.empty());

  // Letter case doesn't matter in a text, and "#7" and "#10" stand for ordinals 7 and 10, here as
  // name and type.
  EXPECT_EQ(FindResEntry(entries, "glyph", RT_BITMAP), &entries[0]);
  EXPECT_EQ(FindResEntry(entries, "#7", "#10"), &entries[1]);
  EXPECT_EQ(FindResEntry(entries, "GLYPH", RT_RCDATA), nullptr);
  EXPECT_EQ(FindResEntry(entries, "7", RT_RCDATA), nullptr) << "a text is not an ordinal";
}

TEST(ResFile, MalformedHeadersRaise) {
  const Bytes good = SampleFile();
  const std::size_t second = 32;  // the marker is one 32-byte header
  // All cases patch the GLYPH entry, whose header is 40 bytes. 24 is under the minimum of 32, 46
  // leaves a remainder of 2, and 0x10000 exceeds the 128 bytes left in the file. With 32 the
  // header ends at offset 64, but the name ends at 56, which leaves 8 of the 16 bytes that the
  // fixed fields need.
  struct Case {
    const char* What;
    std::size_t Offset;
    std::uint32_t Value;
  } cases[] = {
      {"HeaderSize below the smallest header", second + 4, 24},
      {"HeaderSize not a multiple of 4", second + 4, 46},
      {"HeaderSize past the end", second + 4, 0x10000},
      {"DataSize past the end", second, 0xFFFFFFF0},
      {"type name runs into the fixed fields", second + 4, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes bad = good;
    // Overwrites the DWORD low byte first, as Put32 wrote it.
    for (int i = 0; i < 4; ++i) bad[c.Offset + i] = static_cast<std::uint8_t>(c.Value >> 8 * i);
    EXPECT_THROW(ParseResFile(bad, "bad.res"), EInvalidResource);
  }
  // A text name without its terminating NUL inside the header.
  Bytes unterminated;
  Put32(unterminated, 0);
  Put32(unterminated, 32);
  // Twelve words fill the 24 bytes after the two sizes, so the type text reaches the header's end
  // at 32 without a zero word.
  for (int i = 0; i < 12; ++i) Put16(unterminated, 'A');
  EXPECT_THROW(ParseResFile(unterminated, "bad.res"), EInvalidResource);
}

// Both outcomes are allowed, since some cuts are valid files: 0 bytes give no entries, 32 end
// after the marker, and 75 lose only padding. What must hold is that no returned data reach beyond
// the cut.
TEST(ResFile, EveryTruncationReadsWholeEntriesOrRaises) {
  const Bytes good = SampleFile();
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    // A separate vector of exactly n bytes, alive during the loop because the entries point into
    // it.
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      for (const TResEntry& e : ParseResFile(cut, "cut.res"))
        EXPECT_LE(e.Data.data() + e.Data.size(), cut.data() + cut.size());
    } catch (const EInvalidResource& e) {
      // The error has to name the file that was passed in.
      EXPECT_NE(std::string(e.what()).find("cut.res"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
