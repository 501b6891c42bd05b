// The two form formats without any class: known answers, conversion both ways, bad forms.

#include "vcl/FormFormats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcl/Streams.h"
#include "vcl/SysUtils.h"

namespace Vcl {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Written by hand from the formats' description: one property of each value type and one child.
// clang-format off
const std::uint8_t kBinaryForm[] = {
    'T', 'P', 'F', '0',                                     // signature
    6, 'T', 'F', 'o', 'r', 'm', '1',                        // class name
    5, 'F', 'o', 'r', 'm', '1',                             // object name
    4, 'L', 'e', 'f', 't', 2, 8,                            // vaInt8 8
    5, 'W', 'i', 'd', 't', 'h', 3, 0x2C, 0x01,              // vaInt16 300
    3, 'T', 'a', 'g', 4, 0xA0, 0x86, 0x01, 0x00,            // vaInt32 100000
    3, 'M', 'i', 'n', 4, 0x00, 0x00, 0x00, 0x80,            // vaInt32 -2147483648
    7, 'C', 'a', 'p', 't', 'i', 'o', 'n', 6, 5, 'I', 't', '\'', 's', 13,  // vaString
    5, 'A', 'l', 'i', 'g', 'n', 7, 8, 'a', 'l', 'C', 'l', 'i', 'e', 'n', 't',  // vaIdent
    7, 'S', 't', 'r', 'e', 't', 'c', 'h', 9,                // vaTrue
    7, 'V', 'i', 's', 'i', 'b', 'l', 'e', 8,                // vaFalse
    12, 'P', 'i', 'c', 't', 'u', 'r', 'e', '.', 'D', 'a', 't', 'a',  // name
    10, 2, 0, 0, 0, 0x01, 0xAB,                             // vaBinary, 2 bytes
    10, 'F', 'o', 'n', 't', '.', 'S', 't', 'y', 'l', 'e',   // name
    11, 6, 'f', 's', 'B', 'o', 'l', 'd', 8, 'f', 's', 'I', 't', 'a', 'l', 'i', 'c', 0,  // vaSet
    9, 'P', 'o', 'p', 'u', 'p', 'M', 'e', 'n', 'u', 13,     // vaNil
    5, 'I', 't', 'e', 'm', 's', 1, 2, 1, 6, 1, 'a', 0,      // vaList (vaInt8 1, vaString 'a')
    4, 'W', 'i', 'd', 'e', 18, 2, 0, 0, 0, 'A', 0, 0x19, 0x04,  // vaWString "A" U+0419
    0,                                                      // end of Form1's properties
    6, 'T', 'I', 'm', 'a', 'g', 'e', 6, 'I', 'm', 'a', 'g', 'e', '1', 0, 0,  // child, empty
    0,                                                      // end of Form1's children
};
// clang-format on

const char kTextForm[] =
    "object Form1: TForm1\r\n"
    "  Left = 8\r\n"
    "  Width = 300\r\n"
    "  Tag = 100000\r\n"
    "  Min = -2147483648\r\n"
    "  Caption = 'It''s'#13\r\n"
    "  Align = alClient\r\n"
    "  Stretch = True\r\n"
    "  Visible = False\r\n"
    "  Picture.Data = {01AB}\r\n"
    "  Font.Style = [fsBold, fsItalic]\r\n"
    "  PopupMenu = nil\r\n"
    "  Items = (\r\n"
    "    1\r\n"
    "    'a')\r\n"
    "  Wide = 'A'#1049\r\n"
    "  object Image1: TImage\r\n"
    "  end\r\n"
    "end\r\n";

// Copies char by char into unsigned bytes. The length comes from the view, so zero bytes inside a
// std::string survive, while a plain char array or literal passed here ends at its first zero.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Each direction is checked against a constant written by hand, not against the output of the
// opposite direction, so an error shared by a reader and its writer still shows. A change to
// kBinaryForm or kTextForm needs the matching change in the other, and in the indexes and
// positions checked at the end.
TEST(FormFormats, KnownAnswersBothWays) {
  const std::vector<std::uint8_t> binary(std::begin(kBinaryForm), std::end(kBinaryForm));
  EXPECT_EQ(WriteTextForm(ParseBinaryForm(binary, "form.bin").Root), kTextForm);
  EXPECT_EQ(WriteBinaryForm(ParseTextForm(kTextForm, "form.txt").Root), binary);

  // The same through the streams, from and to the streams' positions.
  TMemoryStream in(binary), out;
  ObjectBinaryToText(in, out);
  EXPECT_EQ(std::string(out.GetBytes().begin(), out.GetBytes().end()), kTextForm);
  TMemoryStream text(Bytes(kTextForm)), back;
  // Two bytes go in first, so the target stream stands at position 2 when the conversion starts. A
  // conversion that rewound or replaced the stream would lose "xy", and the comparison below would
  // fail.
  back.WriteBuffer("xy", 2);
  ObjectTextToBinary(text, back);
  std::vector<std::uint8_t> expected = {'x', 'y'};
  expected.insert(expected.end(), binary.begin(), binary.end());
  EXPECT_EQ(back.GetBytes(), expected);

  const TFormTree tree = ParseBinaryForm(binary, "");
  // The bytes 00 00 00 80 are the lowest 32-bit integer, so this fails if the reader widens the
  // value without its sign, which would give +2147483648. Indexes into Properties follow the order
  // in the form: Left is 0, Width 1, Tag 2, Min 3, and Wide comes last at 12.
  EXPECT_EQ(tree.Root.Properties[3].Value.Int, -2147483648LL);
  EXPECT_EQ(tree.Root.Properties[12].Value.Str, "A\xD0\x99");  // the wide string as UTF-8
  EXPECT_EQ(tree.Root.Properties[1].Position, 24u);            // offset of "Width"
  EXPECT_EQ(ParseTextForm(kTextForm, "").Root.Properties[1].Position, 3u);  // its line
}

TEST(FormFormats, TextRoundTripsThroughBinary) {
  // 300 characters do not fit a length held in one byte, as Caption's is in kBinaryForm, so the
  // value needs a string type with a wider length.
  const std::string longText(300, 'x');
  // The text must be exactly what WriteTextForm produces, since it is compared whole after the
  // trip. Long binary data goes on lines of its own, 32 bytes to a line, so the 38 bytes here take
  // a full line and one of 6 bytes, while empty data stays on the property's line. Big needs more
  // than 32 bits, and an object without a name is written with its class alone and no colon.
  const std::string text =
      "inherited Form2: TForm2 [3]\r\n"
      "  Big = 5000000000\r\n"
      "  Hex = 255\r\n"
      "  Long = '" +
      longText +
      "'\r\n"
      "  Empty = ''\r\n"
      "  Quote = ''''\r\n"
      "  Bytes = #0#200'a'#127\r\n"
      "  None = []\r\n"
      "  Nested = (\r\n"
      "    (\r\n"
      "      Ident)\r\n"
      "    [a])\r\n"
      "  Data = {\r\n"
      "    0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\r\n"
      "    012345000000}\r\n"
      "  Empty.Data = {}\r\n"
      "  object TNoName\r\n"
      "    inline Sub: TSub\r\n"
      "    end\r\n"
      "  end\r\n"
      "end\r\n";
  // Text to tree to binary to tree to text. Whatever the binary format or either tree drops, such
  // as the [3] after the class or the words inherited and inline, shows as a difference in the
  // last text.
  const std::vector<std::uint8_t> binary = WriteBinaryForm(ParseTextForm(text, "").Root);
  EXPECT_EQ(WriteTextForm(ParseBinaryForm(binary, "").Root), text);

  // What the host's designer may also write: LF line ends, '+' joined strings, hex numbers,
  // blank lines, lower-case keywords and names.
  const TFormTree loose = ParseTextForm(
      "OBJECT Form1 : TForm1\n\n  Caption = 'a' +\n    'b'#65 + #66\n  Tag = $FF\n  Data = {\n"
      "  01 02\n  }\nEnd\n",
      "");
  // ASSERT stops the test here if the count is wrong, because the lines below index into
  // Properties and would read past its end.
  ASSERT_EQ(loose.Root.Properties.size(), 3u);
  EXPECT_EQ(loose.Root.Properties[0].Value.Str, "abAB");
  EXPECT_EQ(loose.Root.Properties[1].Value.Int, 255);
  EXPECT_EQ(loose.Root.Properties[1].Position, 5u);
  EXPECT_EQ(loose.Root.Properties[2].Value.Bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(loose.Root.Name, "Form1");
}

// The heading the host puts before a form in its files: read past, and written by the file
// writer, named by the class in capitals.
TEST(FormFormats, TheHostsResourceHeadingIsSkipped) {
  // The class name in the heading ends with a zero byte, unlike the names inside the form, which
  // start with their length.
  std::vector<std::uint8_t> file = {0xFF, 0x0A, 0x00, 'T', 'F', 'O', 'R', 'M', '1', 0, 0x30, 0x10};
  const std::uint32_t size = sizeof kBinaryForm;
  // Appends the form's size in four bytes, lowest first. The multiplication binds tighter than the
  // shift, so this is size >> (8 * i), and the cast keeps the low byte. kBinaryForm has 205 bytes,
  // which gives CD 00 00 00.
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(size >> 8 * i));
  file.insert(file.end(), std::begin(kBinaryForm), std::end(kBinaryForm));
  ASSERT_TRUE(IsBinaryForm(file));
  EXPECT_EQ(WriteTextForm(ParseForm(file, "").Root), kTextForm);
  EXPECT_EQ(WriteBinaryFormFile(ParseTextForm(kTextForm, "").Root), file);
  // One byte more than the heading's size field promises. The size has to match what follows the
  // heading exactly, so a surplus byte is refused and not ignored.
  file.push_back(0);
  EXPECT_THAT([&] { ParseForm(file, "f.dfm"); },
              ThrowsMessage<EReadError>(HasSubstr("the resource heading gives")));
}

TEST(FormFormats, EveryTruncationOfABinaryFormIsRefusedWithItsOffset) {
  const std::vector<std::uint8_t> binary(std::begin(kBinaryForm), std::end(kBinaryForm));
  // Runs from the empty input to one byte short of the whole. The full length is left out because
  // it parses. ParseBinaryForm is called directly, since ParseForm reads input without the
  // signature as text and would report a line, not an offset.
  for (std::size_t n = 0; n < binary.size(); ++n) {
    SCOPED_TRACE(n);
    const std::span<const std::uint8_t> cut(binary.data(), n);
    EXPECT_THAT([&] { ParseBinaryForm(cut, "cut.bin"); },
                ThrowsMessage<EReadError>(HasSubstr("cut.bin: offset ")));
  }
}

TEST(FormFormats, LongClassNamesReadBackFromBinary) {
  // From 240 bytes on, a class name's length byte looks like the prefix of filer flags.
  for (const std::size_t length : {239u, 240u, 255u}) {
    SCOPED_TRACE(length);
    // The leading T counts towards the length, hence length - 1 for the rest.
    const std::string text = "object A: T" + std::string(length - 1, 'x') + "\r\nend\r\n";
    const TFormTree tree = ParseTextForm(text, "");
    EXPECT_EQ(WriteTextForm(ParseBinaryForm(WriteBinaryForm(tree.Root), "").Root), text);
  }
}

// A tree built in code, which no parser has checked, with the error both writers must give for it.
// Name becomes part of the test's name, so it has to be unique in the table and made of letters
// and digits.
struct TBadTree {
  const char* Name;
  TFormObject Root;
  // A std::string and not a const char*, because the TooDeep case puts its message together at run
  // time.
  std::string Message;
  // Passed to both writers. Cases that leave it out get the normal maximum, and OverTheLimit
  // lowers it to 40 to avoid building a huge form.
  std::uint64_t Limit = kMaxFormBytes;
};

// GoogleTest prints a parameter through this operator when a test fails. It must stay in the same
// namespace as the type to be found.
std::ostream& operator<<(std::ostream& os, const TBadTree& t) { return os << t.Name; }

class BadTrees : public ::testing::TestWithParam<TBadTree> {};

// One message serves both writers, so they have to refuse the same trees in the same words. A
// check added to one of them alone makes its new case fail here.
TEST_P(BadTrees, AreRefusedByBothWritersNamingThePlace) {
  const TBadTree& t = GetParam();
  EXPECT_THAT([&] { WriteBinaryForm(t.Root, t.Limit); },
              ThrowsMessage<EWriteError>(HasSubstr(t.Message)));
  EXPECT_THAT([&] { WriteTextForm(t.Root, t.Limit); },
              ThrowsMessage<EWriteError>(HasSubstr(t.Message)));
}

// Returns Form1 (TForm1) holding one object.
TFormObject FormWith(std::string className, std::string name,
                     std::vector<TFormProperty> properties = {}) {
  TFormObject image;
  image.ClassName = std::move(className);
  image.Name = std::move(name);
  image.Properties = std::move(properties);
  TFormObject form;
  form.ClassName = "TForm1";
  form.Name = "Form1";
  form.Children.push_back(std::move(image));
  return form;
}

TFormObject FormWith(std::string property, TFormValue value) {
  // The position is 0 because the property comes from no source, and the writers' errors name the
  // place by its path, such as Form1.Image1.Tag.
  return FormWith("TImage", "Image1", {{std::move(property), std::move(value), 0}});
}

std::string Repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Returns objects nested in each other, the innermost holding lists nested in each other.
TFormObject Deep(int objects, int lists) {
  TFormValue value = TFormValue::Integer(1);
  // Builds from the inside out: each turn wraps the value so far in a new list and moves it, so
  // the growing nest is not copied again at each level.
  for (int i = 0; i < lists; ++i) {
    TFormValue list;
    list.Type = vaList;
    list.Items.push_back(std::move(value));
    value = std::move(list);
  }
  TFormObject obj;
  obj.ClassName = "TA";
  obj.Properties.push_back({"L", std::move(value), 0});
  // Starts at 1 because the innermost object already exists. obj is moved from and then assigned
  // the parent, so it is the outermost object after each turn.
  for (int i = 1; i < objects; ++i) {
    TFormObject parent;
    parent.ClassName = "TA";
    parent.Children.push_back(std::move(obj));
    obj = std::move(parent);
  }
  return obj;
}

// In the expected paths an object without a usable name stands as its class in parentheses, so a
// bad object name gives Form1.(TImage), and control characters are shown escaped. Reserved words
// are matched in either case, hence Object and NIL. ListsTooDeep has only 31 lists, but lists and
// the objects around them share one limit: 2 + 31 = 33 is over 32. The OverTheLimit form takes 57
// bytes in binary and more in text, so 40 is too little for both writers.
INSTANTIATE_TEST_SUITE_P(
    Table, BadTrees,
    ::testing::Values(
        TBadTree{"ClassNameWithASpace", FormWith("T Image", "Image1"),
                 "Cannot write Form1.Image1: the class name 'T Image' is not an identifier"},
        TBadTree{"LongClassName", FormWith("T" + std::string(255, 'x'), "Image1"),
                 "Cannot write Form1.Image1: the class name 'Txxx"},
        TBadTree{"ObjectNameWithATab", FormWith("TImage", "Image\t1"),
                 "Cannot write Form1.(TImage): the object name 'Image\\t1' is not an identifier"},
        TBadTree{"EmptyPropertyName", FormWith("", TFormValue::Integer(1)),
                 "Cannot write Form1.Image1: the property name '' is not an identifier"},
        TBadTree{"PropertyNameWithALineEnd", FormWith("Left\r\nTop", TFormValue::Integer(1)),
                 "Cannot write Form1.Image1: the property name 'Left\\r\\nTop' is not an "
                 "identifier"},
        TBadTree{"PropertyNamedObject", FormWith("Object", TFormValue::Integer(1)),
                 "Cannot write Form1.Image1: the property name 'Object' is a reserved word"},
        TBadTree{"NumberAsIdentifier", FormWith("Tag", TFormValue::Ident("-0000000000")),
                 "Cannot write Form1.Image1.Tag: the value '-0000000000' is not an identifier"},
        TBadTree{"NilAsIdentifier", FormWith("PopupMenu", TFormValue::Ident("NIL")),
                 "Cannot write Form1.Image1.PopupMenu: the value 'NIL' is a reserved word"},
        TBadTree{"SetElementWithASpace", FormWith("Style", TFormValue::Set({"fs Bold"})),
                 "Cannot write Form1.Image1.Style: the set element 'fs Bold' is not an "
                 "identifier"},
        TBadTree{"TooDeep", Deep(kMaxFormDepth + 1, 0),
                 "Cannot write " + Repeated("(TA).", kMaxFormDepth) +
                     "(TA): objects nested deeper than 32"},
        TBadTree{"ListsTooDeep", Deep(2, kMaxFormDepth - 1),
                 "Cannot write (TA).(TA).L: lists nested deeper than 32"},
        TBadTree{"OverTheLimit", FormWith("Picture.Data", TFormValue::Binary({1, 2, 3, 4})),
                 "Cannot write Form1: the form takes more than 40 bytes, the most a form may "
                 "hold",
                 40}),
    [](const auto& info) { return std::string(info.param.Name); });

// The counterpart of the refusals above: one level less must pass, and must be readable again.
// Otherwise the writers could produce forms that the parsers reject.
TEST(FormFormats, WhatTheWritersTakeAtTheirLimitsReadsBack) {
  // Two objects and 30 lists use exactly the 32 levels allowed.
  const TFormObject lists = Deep(2, kMaxFormDepth - 2);
  EXPECT_EQ(WriteTextForm(ParseTextForm(WriteTextForm(lists), "").Root), WriteTextForm(lists));
  EXPECT_EQ(WriteBinaryForm(ParseBinaryForm(WriteBinaryForm(lists), "").Root),
            WriteBinaryForm(lists));
  const TFormObject objects = Deep(kMaxFormDepth, 0);
  EXPECT_NO_THROW(ParseTextForm(WriteTextForm(objects), ""));
  EXPECT_NO_THROW(ParseBinaryForm(WriteBinaryForm(objects), ""));
  const TFormObject form = FormWith("Picture.Data", TFormValue::Binary({1, 2, 3, 4}));
  // A limit equal to the form's own size is accepted, so the limit is the largest size allowed and
  // not the first one refused. The size is measured by writing once under the default limit.
  EXPECT_EQ(WriteBinaryForm(form, WriteBinaryForm(form).size()), WriteBinaryForm(form));
  EXPECT_EQ(WriteTextForm(form, WriteTextForm(form).size()), WriteTextForm(form));
}

// Form is a std::string because binary cases hold zero bytes, at which a const char* would appear
// to end. Message leaves out the file name, which the test puts in front.
struct TBadForm {
  const char* Name;
  std::string Form;  // text, or binary when it starts with TPF0
  const char* Message;
};

std::ostream& operator<<(std::ostream& os, const TBadForm& f) { return os << f.Name; }

class BadForms : public ::testing::TestWithParam<TBadForm> {};

TEST_P(BadForms, AreRefusedNamingThePlace) {
  const TBadForm& f = GetParam();
  EXPECT_THAT([&] { ParseForm(Bytes(f.Form), "bad.dfm"); },
              ThrowsMessage<EReadError>(HasSubstr(std::string("bad.dfm: ") + f.Message)));
}

// A binary form written as a string literal, its zero bytes included.
template <std::size_t N>
std::string Binary(const char (&bytes)[N]) {
  // N counts the zero the compiler adds after the literal, so it is left out. Building the string
  // from the pointer alone would stop at the first zero inside the form.
  return std::string(bytes, N - 1);
}

std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "object A" + std::to_string(i) + ": TA\n";
  for (int i = 0; i < depth; ++i) s += "end\n";
  return s;
}

// Binary literals are split where a letter or digit would extend a hex escape: "\x03a" is one
// escape, not a length of 3 and an 'a'. Offsets can be counted from the literal. In HugeBinary the
// signature takes 0 to 3, the class 4 to 6, the empty name 7, the property name 8 and 9, the type
// 10 and the size 11 to 14, so the data starts at 15 with 2 bytes left. HugeWide counts two bytes
// a character, 4294967295 * 2 = 8589934590, which has to be worked out in more than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, BadForms,
    ::testing::Values(
        TBadForm{"Empty", "", "line 1: a form begins with 'object', not 'nothing'"},
        TBadForm{"NotAForm", "BM....", "line 1: a form begins with 'object', not 'BM'"},
        TBadForm{"NoEnd", "object A: TA\n  Left = 1\n", "line 3: the text ends inside A"},
        TBadForm{"NoEquals", "object A: TA\n  Left 1\nend\n", "line 2: expected '='"},
        TBadForm{"NoValue", "object A: TA\n  Left =\nend\n", "line 2: a value is missing"},
        TBadForm{"OpenString", "object A: TA\n  Caption = 'abc\nend\n",
                 "line 2: a string is not closed"},
        TBadForm{"BigChar", "object A: TA\n  Caption = #65536\nend\n",
                 "line 2: character #65536 is out of range"},
        TBadForm{"BigNumber", "object A: TA\n  Tag = 9223372036854775808\nend\n",
                 "line 2: the number is too large"},
        TBadForm{"Float", "object A: TA\n  Tag = 1.5\nend\n",
                 "line 2: floating-point values are not supported"},
        TBadForm{"DamagedHex", "object A: TA\n  Data = {\n    01G2}\nend\n",
                 "line 3: binary data holds 'G'"},
        TBadForm{"OddHex", "object A: TA\n  Data = {012}\nend\n",
                 "line 2: binary data with an odd number"},
        TBadForm{"OpenHex", "object A: TA\n  Data = {01\n", "line 3: the text ends inside binary"},
        TBadForm{"BadSet", "object A: TA\n  Style = [a,]\nend\n", "line 2: expected a set element"},
        TBadForm{"TrailingText", "object A: TA\nend\nobject B: TB\nend\n",
                 "line 3: text after the form's last 'end'"},
        TBadForm{"TooDeep", Nested(kMaxFormDepth + 1), "line 33: objects nested deeper than 32"},
        TBadForm{"NoSignature",
                 std::string("TPF1\x01"
                             "A\0\0\0",
                             9),
                 "line 1: a form begins with 'object'"},
        TBadForm{"Trailing", std::string("TPF0\x02TA\0\0\0X", 11),
                 "offset 10: 1 bytes after the end of the form"},
        TBadForm{"NoClass", std::string("TPF0\0\0\0\0", 8), "offset 4: an object without a class"},
        TBadForm{"UnknownType", std::string("TPF0\x02TA\0\x01L\x05\0\0", 13),
                 "offset 10: value type 5 (extended) is not supported"},
        TBadForm{"Collection", std::string("TPF0\x02TA\0\x01L\x0E\0\0", 13),
                 "offset 10: value type 14 (collection) is not supported"},
        TBadForm{"HugeBinary", std::string("TPF0\x02TA\0\x01L\x0A\xFF\xFF\xFF\x7F\0\0", 17),
                 "offset 15: truncated: binary data of 2147483647 bytes, 2 left"},
        TBadForm{"HugeWide", std::string("TPF0\x02TA\0\x01L\x12\xFF\xFF\xFF\xFF\0\0", 17),
                 "offset 15: truncated: wide string of 8589934590 bytes"},
        TBadForm{"BadFlags", std::string("TPF0\xF8\x02TA\0\0\0", 11),
                 "offset 4: unknown filer flags 8"},
        TBadForm{"LongClassName", "object A: T" + std::string(255, 'x') + "\nend\n",
                 "line 1: the class name 'Txxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' is "
                 "longer than 255 bytes"},
        TBadForm{"LongPropertyName", "object A: TA\n  " + std::string(256, 'x') + " = 1\nend\n",
                 "line 2: A: the property name 'xxxx"},
        TBadForm{"ClassNameWithASpace", Binary("TPF0\x03T A\0\0\0"),
                 "offset 4: the class name 'T A' is not an identifier"},
        TBadForm{"ObjectNameWithATab",
                 Binary("TPF0\x02TA\x03"
                        "a\tb\0\0"),
                 "offset 7: the object name 'a\\tb' is not an identifier"},
        TBadForm{"PropertyNameWithALineEnd",
                 Binary("TPF0\x02TA\x01"
                        "A\x04"
                        "B\r\nC\x02\x01\0\0"),
                 "offset 9: A: the property name 'B\\r\\nC' is not an identifier"},
        TBadForm{"PropertyNamedEnd",
                 Binary("TPF0\x02TA\0\x03"
                        "end\x02\x01\0\0"),
                 "offset 8: (TA): the property name 'end' is a reserved word"},
        TBadForm{"NumberAsIdentifier", Binary("TPF0\x02TA\0\x01L\x07\x0B-0000000000\0\0"),
                 "offset 10: (TA).L: the value '-0000000000' is not an identifier"},
        TBadForm{"TrueAsIdentifier", Binary("TPF0\x02TA\0\x01L\x07\x04True\0\0"),
                 "offset 10: (TA).L: the value 'True' is a reserved word"},
        TBadForm{"SetElementWithASpace",
                 Binary("TPF0\x02TA\0\x01L\x01\x0B\x03"
                        "a b\0\0\0\0"),
                 "offset 12: (TA).L: the set element 'a b' is not an identifier"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vcl
