#pragma once
// The host library's two form file formats, parsed into one tree and written back from it:
//
//   binary  "TPF0", then the root object: [0xF0 | filer flags [child position]] class name,
//           object name (each a length byte and that many bytes), its properties (a name, then a
//           value with its type tag), a 0 byte, its children (objects again), a 0 byte.
//   text    object Form1: TForm1        one object per block, nested for children; a
//             Caption = 'It''s'#13#10    property per line: integers, 'strings' with #nnn for
//             Align = alClient           other characters, identifiers, True/False, nil,
//             Font.Style = [fsBold]      [sets], (lists), {hex data}
//             Picture.Data = {
//               0754426974...}
//           end
//
// Names (classes, objects, properties, set elements, identifier values) are identifiers of at
// most 255 bytes: a letter or '_', then letters, digits and '_'; property names and identifier
// values may be dotted (Font.Name). A property is not named end, object, inherited or inline, nor
// an identifier value True, False or nil, which the text reads as something else.
//
// Converting one into the other needs no class: both hold the same typed values. Numbers in the
// binary format are little-endian; the text is written with CRLF line ends (as the host's
// designer writes it) and read with CRLF or LF.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/Streams.h"

namespace Vcl {

// The type tag before each value of a binary form.
enum TValueType : std::uint8_t {
  vaNull = 0,  // ends a list
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,  // up to 255 bytes, one length byte
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,  // a 4-byte length
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,  // a 4-byte count of UTF-16 units
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

// Filer flags of an object heading.
constexpr std::uint8_t ffInherited = 0x01;
constexpr std::uint8_t ffChildPos = 0x02;
constexpr std::uint8_t ffInline = 0x04;

// Limits a form is checked against before anything is allocated for it.
constexpr int kMaxFormDepth = 32;                      // nested objects and lists
constexpr std::uint64_t kMaxFormBytes = 256ull << 20;  // a whole form file or resource

// One value. Integers keep the width they were read with (vaInt8 ... vaInt64); strings keep
// their kind; a wide string holds its UTF-16 units and, in Str, the same text as UTF-8.
struct TFormValue {
  // The value's type tag, and an integer's value.
  TValueType Type = vaNull;
  std::int64_t Int = 0;
  std::string Str;                    // strings, identifiers
  std::u16string Wide;                // vaWString
  std::vector<std::uint8_t> Bytes;    // vaBinary
  std::vector<std::string> Elements;  // vaSet
  std::vector<TFormValue> Items;      // vaList

  // Returns the integer in the smallest width that holds it.
  static TFormValue Integer(std::int64_t value);
  // Returns a string value: vaString up to 255 bytes, vaLString beyond.
  static TFormValue String(std::string value);
  // Return an identifier, a Boolean (vaFalse or vaTrue), binary data, a set and nil.
  static TFormValue Ident(std::string name);
  static TFormValue Boolean(bool value);
  static TFormValue Binary(std::vector<std::uint8_t> bytes);
  static TFormValue Set(std::vector<std::string> elements);
  static TFormValue Nil();
  // Whether the value is an integer of any width.
  bool IsInteger() const {
    return Type == vaInt8 || Type == vaInt16 || Type == vaInt32 || Type == vaInt64;
  }
  // Whether the value is a string of any kind.
  bool IsString() const {
    return Type == vaString || Type == vaLString || Type == vaWString || Type == vaUTF8String;
  }
};

// One property line: "Font.Height = -11". Position is where it starts: a line number (from 1) in
// a text form, a byte offset in a binary one.
struct TFormProperty {
  // The property's name (dotted for a nested one), its value and where it starts.
  std::string Name;
  TFormValue Value;
  std::size_t Position = 0;
};

// One object of a form: its filer flags, class, name, properties and children.
struct TFormObject {
  std::uint8_t Flags = 0;     // ffInherited, ffChildPos, ffInline
  std::int64_t ChildPos = 0;  // with ffChildPos
  // The object's class name; an object name may follow.
  std::string ClassName;
  std::string Name;  // may be empty
  // The properties in file order, the nested objects, and where the object starts.
  std::vector<TFormProperty> Properties;
  std::vector<TFormObject> Children;
  std::size_t Position = 0;
};

// A whole form, and how its positions are counted.
struct TFormTree {
  // The form's root object.
  TFormObject Root;
  bool FromText = false;  // positions are lines (text) or offsets (binary)
  std::string Where;      // the file or resource, for messages
};

// Returns "line 12" or "offset 26" for a position of the tree.
std::string FormPosition(const TFormTree& tree, std::size_t position);

// True when the bytes begin as a binary form does: "TPF0", or the 16-bit resource heading that
// the host puts before it in a binary form file (0xFF 0x0A 0x00 NAME 0 flags size).
bool IsBinaryForm(std::span<const std::uint8_t> head);

// Parse a whole form; where names it in messages. A malformed or truncated form, or one over a
// limit above, raises EReadError "WHERE: offset N: what" (or "line N").
TFormTree ParseBinaryForm(std::span<const std::uint8_t> bytes, const std::string& where);
TFormTree ParseTextForm(std::string_view text, const std::string& where);
// Either format, told apart by its first bytes.
TFormTree ParseForm(std::span<const std::uint8_t> bytes, const std::string& where);

// Write a tree; raise EWriteError "Cannot write Form1.Image1.Align: what" for what the readers
// would refuse: a name the grammar above does not allow, nesting deeper than kMaxFormDepth, a
// value type the formats here do not carry, or a form of more than limit bytes (checked as it is
// written, so nothing of it is returned).
std::vector<std::uint8_t> WriteBinaryForm(const TFormObject& root,
                                          std::uint64_t limit = kMaxFormBytes);
std::string WriteTextForm(const TFormObject& root, std::uint64_t limit = kMaxFormBytes);
// Write a tree as a binary form file, as the host's designer and converter save one: the 16-bit
// resource heading (RCDATA named by the root's class in capitals) before what WriteBinaryForm
// writes, which is what a resource holds.
std::vector<std::uint8_t> WriteBinaryFormFile(const TFormObject& root,
                                              std::uint64_t limit = kMaxFormBytes);

// Returns a value as a text form writes it on a property line ('It''s', alClient, [fsBold]).
std::string FormValueText(const TFormValue& value);

// Reads the rest of the stream (at most kMaxFormBytes, else EReadError naming where).
std::vector<std::uint8_t> ReadFormBytes(TStream& stream, const std::string& where);

// The host's conversions, from the input's position to its end, appended at the output's
// position; raise EReadError for bad input (naming where), EWriteError when the output fails.
void ObjectBinaryToText(TStream& input, TStream& output, const std::string& where = "");
void ObjectTextToBinary(TStream& input, TStream& output, const std::string& where = "");

}  // namespace Vcl
