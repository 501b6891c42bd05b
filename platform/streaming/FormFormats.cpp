/*
 * Converts form descriptions between a compact binary notation and the designer's text by way of
 * one tree of objects, properties and typed values. Each notation has a parser that descends
 * through its input once and throws EReadError with an offset or a line, and a writer that walks
 * the tree and throws EWriteError with the path to the culprit. Parsers and writers share the name
 * grammar and the nesting limit, so that a writer refuses what its parser could not take back. The
 * tree keeps the type of each value, but the text does not show it; the text parser chooses the
 * smallest fitting integer or string type. The stream functions read the rest of their input into
 * memory, parse it completely and then write.
 */
#include "vcl/FormFormats.h"

#include <cstring>
#include <limits>

#include "internal/ByteCursor.h"
#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

// The table is indexed by the value's type byte, so its order must follow the numbering of
// TValueType. Bytes past its end, from 22 up, are "unknown".
const char* TypeName(std::uint8_t type) {
  static const char* const names[] = {
      "end of list",    "list",     "8-bit integer", "16-bit integer",
      "32-bit integer", "extended", "string",        "identifier",
      "False",          "True",     "binary data",   "set",
      "long string",    "nil",      "collection",    "single",
      "currency",       "date",     "wide string",   "64-bit integer",
      "UTF-8 string",   "double"};
  return type < std::size(names) ? names[type] : "unknown";
}

[[noreturn]] void Fail(const std::string& where, const std::string& position,
                       const std::string& what) {
  throw EReadError((where.empty() ? std::string() : where + ": ") + position + ": " + what);
}

// Declared ahead because the name check below serves both formats, while the definitions stand
// with the text format.
bool IsIdentStart(char c);
bool IsIdentChar(char c);

// What a name of a form may be, in both formats: an identifier of at most 255 bytes (the
// binary format's length byte), dotted (Font.Name) for property names and identifier values;
// not a word the text format reads as something else ("end", "True").
enum class TNameKind { Class, Object, Property, Ident, Element };

// Returns a name as messages show it: quoted, control and non-ASCII bytes escaped, cut short.
std::string ShownName(std::string_view name) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out = "'";
  for (const char c : name.substr(0, 40)) {
    // The byte is made unsigned before it is shifted. Where char is signed, 0xE9 would otherwise
    // be negative and index in front of the hex table; as it is, it becomes \xE9.
    const auto b = static_cast<std::uint8_t>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b >= 0x7F) {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  return out + (name.size() > 40 ? "...'" : "'");
}

// Returns what is wrong with name as a name of kind, or nothing when the grammar allows it.
std::string NameFault(std::string_view name, TNameKind kind) {
  // Indexed by TNameKind, so the two lists must stay in the same order.
  static const char* const kinds[] = {"class name", "object name", "property name", "value",
                                      "set element"};
  const std::string label =
      std::string("the ") + kinds[static_cast<int>(kind)] + " " + ShownName(name);
  if (name.size() > 255) return label + " is longer than 255 bytes";
  const bool dotted = kind == TNameKind::Property || kind == TNameKind::Ident;
  bool start = true;  // a letter or '_' must come next
  for (const char c : name) {
    if (start ? !IsIdentStart(c) : !(IsIdentChar(c) || (dotted && c == '.')))
      return label + " is not an identifier";
    // A dot demands a new identifier start after it. "Font.Name" passes, while "Font..Name" fails
    // at the second dot.
    start = c == '.';
  }
  // Still waiting for a start at the end means that the name was empty or ended in a dot.
  if (start) return label + " is not an identifier";
  static const char* const reserved[] = {"end", "object", "inherited", "inline"};
  static const char* const values[] = {"True", "False", "nil"};
  // In the text a property called "end" would close its object and one called "object" would open
  // a child. The whole name is compared, without regard to case.
  if (kind == TNameKind::Property)
    for (const char* word : reserved)
      if (SameText(name, word)) return label + " is a reserved word";
  // The text parser turns these words into booleans or nil, so an identifier spelled like one
  // would come back as a value of another type.
  if (kind == TNameKind::Ident)
    for (const char* word : values)
      if (SameText(name, word)) return label + " is a reserved word";
  return {};
}

// Returns an object as messages name it: its name, or its class in brackets.
std::string Label(const TFormObject& obj) {
  // A writer may be given a tree whose names were not checked yet. A label goes into messages
  // without escaping, so a name that breaks the grammar is passed over for the class, and a bad
  // class for a fixed phrase.
  if (!obj.Name.empty() && NameFault(obj.Name, TNameKind::Object).empty()) return obj.Name;
  if (NameFault(obj.ClassName, TNameKind::Class).empty()) return "(" + obj.ClassName + ")";
  return "(an object)";
}

// Writes one to four bytes depending on the size of c; 0x20AC, for instance, becomes E2 82 AC.
// Surrogate values are not refused but take three bytes like their neighbours, which the
// conversion below relies on for broken pairs.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 units as UTF-8; a unit of a broken pair stands for itself.
std::string Utf16ToUtf8(const std::u16string& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Whether there is a next
    // unit is tested before it is looked at, so a high surrogate at the very end counts as broken.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// ---- Binary --------------------------------------------------------------------------------

class TBinaryParser {
 public:
  // A short read inside the cursor ends up in this callback, which turns it into an error with the
  // file and the offset. The callback holds this, so the parser must stay where it was built;
  // where is kept by reference and must outlive it.
  TBinaryParser(std::span<const std::uint8_t> bytes, const std::string& where)
      : bytes_(bytes),
        where_(where),
        in_(bytes, [this](std::size_t offset, const char* field, std::size_t wanted,
                          std::size_t left) {
          FailAt(offset, std::string("truncated: ") + field + " needs " + std::to_string(wanted) +
                             " bytes, " + std::to_string(left) + " left");
        }) {}

  TFormTree Parse() {
    TFormTree tree;
    tree.Where = where_;
    SkipResourceHeading();
    // The length is tested first so that the comparison does not run past the end of a short
    // input. The signature may lie behind a resource heading, hence the current position and not
    // the start.
    if (in_.Remaining() < 4 || std::memcmp(bytes_.data() + in_.Position(), "TPF0", 4) != 0)
      FailAt(in_.Position(), "not a binary form: the signature TPF0 is missing");
    in_.Skip(4, "signature");
    tree.Root = Object(1);
    // The form must end exactly where the input does; bytes left over are an error and are not
    // skipped.
    if (in_.Remaining() != 0)
      FailAt(in_.Position(), std::to_string(in_.Remaining()) + " bytes after the end of the form");
    return tree;
  }

 private:
  [[noreturn]] void FailAt(std::size_t offset, const std::string& what) const {
    Fail(where_, "offset " + std::to_string(offset), what);
  }
  std::uint8_t Byte(const char* field) { return in_.U8(field); }
  std::uint64_t Little(int n, const char* field) { return in_.Little(n, field); }
  std::string Bytes(std::uint64_t n, const char* field) {
    // The length comes from the input and may claim up to 4 GB or, for wide strings, twice that.
    // Comparing it as a 64-bit number before the cast keeps a false length from being cut short or
    // allocated.
    if (n > in_.Remaining())
      FailAt(in_.Position(), std::string("truncated: ") + field + " of " + std::to_string(n) +
                                 " bytes, " + std::to_string(in_.Remaining()) + " left");
    return std::string(in_.Text(static_cast<std::size_t>(n), field));
  }
  std::string Short(const char* field) { return Bytes(Byte(field), field); }

  // The host's binary form files start with a 16-bit resource heading: 0xFF, the type (10,
  // RCDATA, as a word), the name ending in 0, a word of flags and the size of what follows.
  void SkipResourceHeading() {
    if (bytes_.size() < 3 || bytes_[0] != 0xFF || bytes_[1] != 0x0A || bytes_[2] != 0x00) return;
    in_.Seek(3, "resource heading");
    // Reads past the name to its closing zero byte. Input that ends first stops the loop through
    // the cursor's truncation error.
    while (Byte("resource name") != 0) {
    }
    Little(2, "resource flags");
    const std::uint64_t size = Little(4, "resource size");
    // The size must match to the byte. The position has already moved past the field, so 4 is
    // taken off for the message.
    if (size != in_.Remaining())
      FailAt(in_.Position() - 4, "the resource heading gives " + std::to_string(size) + " bytes, " +
                                     std::to_string(in_.Remaining()) + " follow");
  }

  // Reads an optional prefix, the class name, the object name, properties up to an empty name and
  // children up to a zero byte. The depth is checked on entry, so deeply nested input fails with a
  // message before the recursion can exhaust the stack.
  TFormObject Object(int depth) {
    if (depth > kMaxFormDepth)
      FailAt(in_.Position(), "objects nested deeper than " + std::to_string(kMaxFormDepth));
    TFormObject obj;
    obj.Position = in_.Position();
    // The first byte is either a prefix, with its high four bits set, or already the length of the
    // class name. It is peeked at so that in the second case it is still there to be read.
    if ((in_.Peek("object heading") & 0xF0) == 0xF0) {
      obj.Flags = in_.U8("object heading") & 0x0F;
      if (obj.Flags & ~(ffInherited | ffChildPos | ffInline))
        FailAt(in_.Position() - 1, "unknown filer flags " + std::to_string(obj.Flags));
      if (obj.Flags & ffChildPos) {
        // The child position is stored like a property value with its own type byte, so it can
        // have any of the four integer widths.
        const TFormValue pos = Value(depth, "");
        if (!pos.IsInteger()) FailAt(obj.Position + 1, "the child position is not an integer");
        obj.ChildPos = pos.Int;
      }
    }
    // Taken before the name is read, so that an error points at the length byte where the name
    // begins.
    const std::size_t classAt = in_.Position();
    obj.ClassName = Short("class name");
    if (obj.ClassName.empty()) FailAt(classAt, "an object without a class name");
    Check(classAt, obj.ClassName, TNameKind::Class, "");
    const std::size_t nameAt = in_.Position();
    obj.Name = Short("object name");
    if (!obj.Name.empty()) Check(nameAt, obj.Name, TNameKind::Object, "");
    for (;;) {
      const std::size_t propAt = in_.Position();
      std::string name = Short("property name");
      // A length byte of zero stands where the next property name would and ends the properties.
      if (name.empty()) break;
      Check(propAt, name, TNameKind::Property, Label(obj) + ": ");
      TFormValue value = Value(depth, Label(obj) + "." + name + ": ");
      obj.Properties.push_back({std::move(name), std::move(value), propAt});
    }
    for (;;) {
      // A child starts with a prefix or with the length of a class name, which may not be empty,
      // so its first byte cannot be zero. That leaves zero free to mark the end.
      if (in_.Peek("end of the children") == 0) {
        in_.Skip(1, "end of the children");
        break;
      }
      obj.Children.push_back(Object(depth + 1));
    }
    return obj;
  }

  // Fails at offset when name is no name of kind; owner leads the message.
  void Check(std::size_t offset, const std::string& name, TNameKind kind,
             const std::string& owner) const {
    if (std::string fault = NameFault(name, kind); !fault.empty()) FailAt(offset, owner + fault);
  }

  // owner ("Image1.Align: ") leads the messages about the names the value holds.
  TFormValue Value(int depth, const std::string& owner) {
    const std::size_t typeAt = in_.Position();
    TFormValue v;
    // An unknown byte is kept as it is and lands in the default branch, which reports its number.
    v.Type = static_cast<TValueType>(Byte("value type"));
    switch (v.Type) {
      case vaInt8:
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): the form's 8-bit integers are signed
        v.Int = static_cast<std::int8_t>(Little(1, "8-bit integer"));
        break;
      case vaInt16:
        // The cast to the narrow signed type comes before the widening, so the sign survives: the
        // bytes FE FF give -2 and not 65534.
        v.Int = static_cast<std::int16_t>(Little(2, "16-bit integer"));
        break;
      case vaInt32:
        v.Int = static_cast<std::int32_t>(Little(4, "32-bit integer"));
        break;
      case vaInt64:
        v.Int = static_cast<std::int64_t>(Little(8, "64-bit integer"));
        break;
      case vaString:
        v.Str = Short("string");
        break;
      case vaIdent:
        v.Str = Short("identifier");
        if (v.Str.empty()) FailAt(typeAt, "an empty identifier");
        Check(typeAt, v.Str, TNameKind::Ident, owner);
        break;
      case vaLString:
      case vaUTF8String:
        // The bytes are stored unchanged for both kinds; the type alone tells which of them is
        // marked as UTF-8.
        v.Str = Bytes(Little(4, "string length"), "string");
        break;
      case vaWString: {
        const std::uint64_t units = Little(4, "wide string length");
        // The length counts 16-bit units, so twice as many bytes follow. The product is formed in
        // 64 bits and cannot overflow.
        const std::string raw = Bytes(units * 2, "wide string");
        for (std::size_t i = 0; i < raw.size(); i += 2)
          v.Wide += static_cast<char16_t>(static_cast<std::uint8_t>(raw[i]) |
                                          static_cast<std::uint8_t>(raw[i + 1]) << 8);
        // The units stay in Wide, from which the writers work, and Str holds the same text as
        // UTF-8 for code that wants bytes. Broken pairs survive in Wide exactly.
        v.Str = Utf16ToUtf8(v.Wide);
        break;
      }
      case vaFalse:
      case vaTrue:
      case vaNil:
        break;
      case vaBinary: {
        const std::uint64_t n = Little(4, "binary data length");
        const std::string raw = Bytes(n, "binary data");
        v.Bytes.assign(raw.begin(), raw.end());
        break;
      }
      case vaSet:
        for (;;) {
          const std::size_t elementAt = in_.Position();
          std::string element = Short("set element");
          if (element.empty()) break;
          Check(elementAt, element, TNameKind::Element, owner);
          v.Elements.push_back(std::move(element));
        }
        break;
      case vaList:
        // Lists recurse as objects do and count against the same limit, starting from the depth of
        // the object that holds them.
        if (depth + 1 > kMaxFormDepth)
          FailAt(typeAt, "lists nested deeper than " + std::to_string(kMaxFormDepth));
        for (;;) {
          // An item begins with its type byte, so the null type in that place cannot be an item
          // and closes the list.
          if (in_.Peek("end of the list") == vaNull) {
            in_.Skip(1, "end of the list");
            break;
          }
          v.Items.push_back(Value(depth + 1, owner));
        }
        break;
      default:
        // No general length precedes a value, so one of an unsupported type cannot be stepped
        // over; reading stops here.
        FailAt(typeAt, std::string("value type ") + std::to_string(v.Type) + " (" +
                           TypeName(v.Type) + ") is not supported");
    }
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  const std::string& where_;
  TByteCursor in_;
};

// What both writers refuse, so that their readers read all they write: a name the grammar does
// not allow, nesting deeper than the readers go, a form larger than they take. Messages name
// the place: "Cannot write Form1.Image1.Caption: what".
class TWriteGuard {
 public:
  // The label of the root is kept as a copy, for messages that arise while no object is entered.
  // The guard holds no reference to the tree.
  TWriteGuard(const TFormObject& root, std::uint64_t limit) : root_(Label(root)), limit_(limit) {}

  // Checks obj's heading at depth (the root is 1) and makes it the place of what follows.
  void Enter(const TFormObject& obj, int depth) {
    // The property of the parent is forgotten and the object joins the path before its heading is
    // checked, so a fault in the heading is reported under the object itself.
    property_.clear();
    path_.push_back(Label(obj));
    if (depth > kMaxFormDepth) Fail("objects nested deeper than " + std::to_string(kMaxFormDepth));
    Name(obj.ClassName, TNameKind::Class);
    if (!obj.Name.empty()) Name(obj.Name, TNameKind::Object);
  }
  void EndProperties() { property_.clear(); }
  void Leave() { path_.pop_back(); }
  void Property(const std::string& name) {
    // The name becomes part of the place after it has passed. A bad one is reported under its
    // object, and not under the property written before it.
    property_.clear();
    Name(name, TNameKind::Property);
    property_ = name;
  }
  void Name(const std::string& name, TNameKind kind) const {
    if (std::string fault = NameFault(name, kind); !fault.empty()) Fail(fault);
  }
  // A list at depth: the depth of its object plus one for each list it is in.
  void List(int depth) const {
    if (depth > kMaxFormDepth) Fail("lists nested deeper than " + std::to_string(kMaxFormDepth));
  }
  // Checks that size bytes of output are within the readers' limit.
  void Size(std::uint64_t size) const {
    // A size equal to the limit still passes; one byte more is refused.
    if (size > limit_)
      throw EWriteError("Cannot write " + root_ + ": the form takes more than " +
                        std::to_string(limit_) + " bytes, the most a form may hold");
  }
  [[noreturn]] void Fail(const std::string& what) const {
    std::string place;
    for (const std::string& label : path_) place += (place.empty() ? "" : ".") + label;
    if (!property_.empty()) place += "." + property_;
    throw EWriteError("Cannot write " + (place.empty() ? root_ : place) + ": " + what);
  }

 private:
  std::string root_;
  std::uint64_t limit_;
  std::vector<std::string> path_;
  std::string property_;
};

class TBinaryWriter {
 public:
  TBinaryWriter(const TFormObject& root, std::uint64_t limit) : root_(root), guard_(root, limit) {}

  std::vector<std::uint8_t> Write() {
    Raw("TPF0", 4);
    Object(root_, 1);
    // Single bytes are appended without a size check, so the total is tested once more before it
    // is handed out.
    guard_.Size(out_.size());
    // The buffer is moved out, so a writer serves for one form.
    return std::move(out_);
  }

 private:
  void Raw(const void* p, std::size_t n) {
    // The check comes before the insertion, so a huge block is refused without first growing the
    // buffer.
    guard_.Size(out_.size() + n);
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void Byte(std::uint8_t b) { out_.push_back(b); }
  void Little(std::uint64_t v, int n) {
    // The low byte goes first: 192 written in two bytes is C0 00.
    for (int i = 0; i < n; ++i) Byte(static_cast<std::uint8_t>(v >> 8 * i));
  }
  void Short(const std::string& s, const char* what) {
    // Names have been held to 255 bytes by the guard already. This mostly concerns a vaString
    // value whose text was made longer than its type allows, since the length has a single byte.
    if (s.size() > 255)
      throw EWriteError(std::string("Cannot write the ") + what + " '" + s.substr(0, 40) +
                        "...': longer than 255 bytes");
    Byte(static_cast<std::uint8_t>(s.size()));
    Raw(s.data(), s.size());
  }
  void Length(std::size_t n, const char* what) {
    if (n > std::numeric_limits<std::uint32_t>::max())
      throw EWriteError(std::string("Cannot write ") + what + " of " + std::to_string(n) +
                        " bytes");
    Little(n, 4);
  }

  void Object(const TFormObject& obj, int depth) {
    guard_.Enter(obj, depth);
    // A class name of 240 bytes or more begins as the prefix does: a prefix without flags then
    // goes first, so that it reads back.
    if (obj.Flags != 0 || obj.ClassName.size() >= 0xF0) {
      // At 0xF0, which is 240, the length byte of the class name would itself look like a prefix
      // to the parser. With F0 in front, the parser takes that as a prefix without flags and reads
      // the next byte as the length.
      Byte(static_cast<std::uint8_t>(0xF0 | obj.Flags));
      if (obj.Flags & ffChildPos) Value(TFormValue::Integer(obj.ChildPos), depth);
    }
    Short(obj.ClassName, "class name");
    Short(obj.Name, "object name");
    for (const TFormProperty& p : obj.Properties) {
      guard_.Property(p.Name);
      Short(p.Name, "property name");
      Value(p.Value, depth);
    }
    guard_.EndProperties();
    // Stands for an empty property name. The zero written after the children plays the same part
    // where another child would begin.
    Byte(0);
    for (const TFormObject& child : obj.Children) Object(child, depth + 1);
    Byte(0);
    guard_.Leave();
  }

  // depth: that of the value's object, plus one for each list it is in.
  void Value(const TFormValue& v, int depth) {
    Byte(v.Type);
    switch (v.Type) {
      case vaInt8:
        // The cast to unsigned keeps the two's complement bits and the low byte is written, so -13
        // becomes F3 and reads back as -13. The type decides the width, so Int must fit it.
        Little(static_cast<std::uint64_t>(v.Int), 1);
        break;
      case vaInt16:
        Little(static_cast<std::uint64_t>(v.Int), 2);
        break;
      case vaInt32:
        Little(static_cast<std::uint64_t>(v.Int), 4);
        break;
      case vaInt64:
        Little(static_cast<std::uint64_t>(v.Int), 8);
        break;
      case vaString:
        Short(v.Str, "string");
        break;
      case vaIdent:
        guard_.Name(v.Str, TNameKind::Ident);
        Short(v.Str, "identifier");
        break;
      case vaLString:
      case vaUTF8String:
        Length(v.Str.size(), "a string");
        Raw(v.Str.data(), v.Str.size());
        break;
      case vaWString:
        // Counts units and not bytes, as the parser expects; the units follow with the low byte
        // first.
        Length(v.Wide.size(), "a wide string");
        for (char16_t u : v.Wide) Little(u, 2);
        break;
      case vaFalse:
      case vaTrue:
      case vaNil:
        break;
      case vaBinary:
        Length(v.Bytes.size(), "binary data");
        Raw(v.Bytes.data(), v.Bytes.size());
        break;
      case vaSet:
        for (const std::string& e : v.Elements) {
          guard_.Name(e, TNameKind::Element);
          Short(e, "set element");
        }
        Byte(0);
        break;
      case vaList:
        guard_.List(depth + 1);
        for (const TFormValue& item : v.Items) Value(item, depth + 1);
        Byte(vaNull);
        break;
      default:
        // Types such as "extended" or "collection" exist in the numbering, but neither parser
        // makes them. A tree that holds one is refused with the place of the value.
        guard_.Fail(std::string("a value of type ") + TypeName(v.Type) + " cannot be written");
    }
  }

  const TFormObject& root_;
  TWriteGuard guard_;
  std::vector<std::uint8_t> out_;
};

// ---- Text ----------------------------------------------------------------------------------

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for whatever is no hex digit, including the '\0' that Peek gives at the end of the
// text, so loops over digits end there by themselves.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Descends through the text with two pieces of state, the position and the line. Wherever a line
// feed is passed the line must be counted along with it, or later errors would name the wrong
// line.
class TTextParser {
 public:
  TTextParser(std::string_view text, const std::string& where) : text_(text), where_(where) {}

  TFormTree Parse() {
    TFormTree tree;
    tree.FromText = true;
    tree.Where = where_;
    SkipSpace();
    const std::string keyword = Word();
    if (!IsObjectKeyword(keyword))
      FailHere("a form begins with 'object', not '" + Shown(keyword) + "'");
    tree.Root = Object(keyword, 1);
    SkipSpace();
    // Blank lines after the last 'end' are fine, anything else is not.
    if (at_ < text_.size()) FailHere("text after the form's last 'end'");
    return tree;
  }

 private:
  [[noreturn]] void FailHere(const std::string& what) const {
    Fail(where_, "line " + std::to_string(line_), what);
  }
  static std::string Shown(const std::string& word) { return word.empty() ? "nothing" : word; }
  // The words read are identifiers already; this keeps them within what the binary form holds.
  void CheckName(const std::string& name, TNameKind kind, const std::string& owner) const {
    if (std::string fault = NameFault(name, kind); !fault.empty()) FailHere(owner + fault);
  }
  static bool IsObjectKeyword(const std::string& w) {
    return SameText(w, "object") || SameText(w, "inherited") || SameText(w, "inline");
  }

  void SkipSpace() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        // Line feeds alone are counted, so a carriage return and line feed together make one line.
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++at_;
    }
  }
  // Skips blanks within the line only.
  void SkipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  bool AtLineEnd() {
    SkipBlanks();
    return at_ >= text_.size() || text_[at_] == '\r' || text_[at_] == '\n';
  }
  // A '\0' can mean the end of the text or a real zero byte. Code that has to tell them apart
  // compares the position with the size.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  // An identifier, dotted ones included ("Font.Name"); empty when there is none here.
  std::string Word() {
    const std::size_t start = at_;
    if (at_ < text_.size() && IsIdentStart(text_[at_])) {
      ++at_;
      // A dot is taken when an identifier starts right after it. "Font.Name" is one word, while of
      // "Font." the dot stays behind and is reported by whoever reads on.
      while (at_ < text_.size() &&
             (IsIdentChar(text_[at_]) ||
              (text_[at_] == '.' && at_ + 1 < text_.size() && IsIdentStart(text_[at_ + 1]))))
        ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }
  void Expect(char c, const std::string& what) {
    SkipBlanks();
    if (Peek() != c) FailHere("expected " + what);
    ++at_;
  }

  TFormObject Object(const std::string& keyword, int depth) {
    if (depth > kMaxFormDepth)
      FailHere("objects nested deeper than " + std::to_string(kMaxFormDepth));
    TFormObject obj;
    obj.Position = line_;
    if (SameText(keyword, "inherited")) obj.Flags |= ffInherited;
    if (SameText(keyword, "inline")) obj.Flags |= ffInline;
    SkipBlanks();
    std::string first = Word();
    // A dotted word is fine for a property but not here, and Word reads it in one piece, so it has
    // to be refused by its dot.
    if (first.empty() || first.find('.') != std::string::npos)
      FailHere("expected the object's name or class after '" + keyword + "'");
    SkipBlanks();
    // With a colon the first word was the object's name and the class follows, as in "Image1:
    // TImage". Without one it was the class of a nameless object.
    if (Peek() == ':') {
      ++at_;
      SkipBlanks();
      obj.Name = std::move(first);
      CheckName(obj.Name, TNameKind::Object, "");
      obj.ClassName = Word();
      if (obj.ClassName.empty() || obj.ClassName.find('.') != std::string::npos)
        FailHere("expected the class of " + obj.Name + " after ':'");
    } else {
      obj.ClassName = std::move(first);
    }
    CheckName(obj.ClassName, TNameKind::Class, "");
    SkipBlanks();
    if (Peek() == '[') {
      ++at_;
      SkipBlanks();
      obj.Flags |= ffChildPos;
      obj.ChildPos = Number();
      Expect(']', "']' after the child position");
    }
    if (!AtLineEnd()) FailHere("unexpected text after the object heading");
    for (;;) {
      SkipSpace();
      if (at_ >= text_.size())
        FailHere("the text ends inside " + (obj.Name.empty() ? obj.ClassName : obj.Name) +
                 ": 'end' is missing");
      // Noted before the value is read, because binary data, lists and joined strings move on to
      // later lines. The property is reported where it starts.
      const std::size_t line = line_;
      const std::string word = Word();
      if (word.empty()) FailHere("expected a property, an object or 'end'");
      if (SameText(word, "end")) break;
      if (IsObjectKeyword(word)) {
        // The call consumes the child together with its own 'end', so the 'end' seen by this loop
        // belongs to this object.
        obj.Children.push_back(Object(word, depth + 1));
        continue;
      }
      CheckName(word, TNameKind::Property, Label(obj) + ": ");
      Expect('=', "'=' after the property name " + word);
      SkipBlanks();
      TFormValue value = Value(depth);
      // One property to a line: a second one behind the value is refused.
      if (!AtLineEnd()) FailHere("unexpected text after the value of " + word);
      obj.Properties.push_back({word, std::move(value), line});
    }
    return obj;
  }

  // A decimal integer, or hexadecimal after '$', with an optional minus sign.
  std::int64_t Number() {
    bool negative = false;
    if (Peek() == '-') {
      negative = true;
      ++at_;
    }
    std::uint64_t v = 0;
    // The largest magnitude allowed: 2^63 after a minus sign, one less without it, which is the
    // range of a signed 64-bit integer.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    int digits = 0;
    if (Peek() == '$') {
      ++at_;
      for (int d; (d = HexDigit(Peek())) >= 0; ++at_, ++digits) {
        if (v > (limit >> 4)) FailHere("the number is too large");
        v = v << 4 | static_cast<unsigned>(d);
      }
    } else {
      for (; IsDigit(Peek()); ++at_, ++digits) {
        const unsigned d = static_cast<unsigned>(Peek() - '0');
        // Asks whether v * 10 + d stays within the limit without computing it, as the product
        // could overflow. With v = 922337203685477580 a last digit of 7 passes; for 8 the quotient
        // falls to ...579 and the number is refused.
        if (v > (limit - d) / 10) FailHere("the number is too large");
        v = v * 10 + d;
      }
    }
    // Catches a lone '-' or '$'.
    if (digits == 0) FailHere("expected a number");
    if (Peek() == '.' || Peek() == 'e' || Peek() == 'E')
      FailHere("floating-point values are not supported");
    // Keeps "12ab" from being read as 12 followed by a stray word.
    if (IsIdentChar(Peek())) FailHere("a number runs into '" + std::string(1, Peek()) + "'");
    // The negation is done on the unsigned number, where 2^63 is its own negative, so the smallest
    // 64-bit integer comes out without signed overflow.
    return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  }

  TFormValue Value(int depth) {
    // The first character decides the kind of value. Whatever is left must be a word, and the
    // words for booleans and nil are tested before it is taken as an identifier.
    const char c = Peek();
    if (c == '-' || c == '$' || IsDigit(c)) return TFormValue::Integer(Number());
    if (c == '\'' || c == '#') return String();
    if (c == '[') return Set();
    if (c == '{') return Binary();
    if (c == '(') {
      if (depth + 1 > kMaxFormDepth)
        FailHere("lists nested deeper than " + std::to_string(kMaxFormDepth));
      ++at_;
      TFormValue list;
      list.Type = vaList;
      for (;;) {
        // Items are separated by space alone and may stand on lines of their own, which is how the
        // writer lays them out.
        SkipSpace();
        if (at_ >= text_.size()) FailHere("the text ends inside a list: ')' is missing");
        if (Peek() == ')') {
          ++at_;
          break;
        }
        list.Items.push_back(Value(depth + 1));
      }
      return list;
    }
    const std::string word = Word();
    // Tells "Left =" with nothing behind it from a character that cannot start a value; the first
    // would otherwise be reported as an unexpected line end.
    if (word.empty()) {
      if (at_ >= text_.size() || c == '\r' || c == '\n') FailHere("a value is missing");
      FailHere("unexpected '" + std::string(1, c) + "' where a value belongs");
    }
    if (SameText(word, "True")) return TFormValue::Boolean(true);
    if (SameText(word, "False")) return TFormValue::Boolean(false);
    if (SameText(word, "nil")) return TFormValue::Nil();
    if (word.size() > 255) FailHere("an identifier longer than 255 characters");
    return TFormValue::Ident(word);
  }

  // 'quoted' parts and #nnn characters, run together or joined by '+' across lines. A character
  // above 255 makes the string a wide one.
  TFormValue String() {
    // Held as numbers until the end, since a later #nnn can still turn the whole string into a
    // wide one.
    std::vector<std::uint32_t> chars;
    bool wide = false;
    for (;;) {
      const char c = Peek();
      if (c == '\'') {
        ++at_;
        for (;;) {
          if (at_ >= text_.size() || text_[at_] == '\n' || text_[at_] == '\r')
            FailHere("a string is not closed on its line");
          if (text_[at_] == '\'') {
            // Two quotes in a row are one quote inside the string: 'It''s' gives It's. A quote
            // followed by something else closes the part.
            if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
              chars.push_back('\'');
              at_ += 2;
              continue;
            }
            ++at_;
            break;
          }
          chars.push_back(static_cast<std::uint8_t>(text_[at_++]));
        }
      } else if (c == '#') {
        ++at_;
        const std::int64_t n = Number();
        if (n < 0 || n > 0xFFFF) FailHere("character #" + std::to_string(n) + " is out of range");
        // One such character is enough: 'A'#8364 becomes a wide string of the two units 0041 and
        // 20AC.
        if (n > 255) wide = true;
        chars.push_back(static_cast<std::uint32_t>(n));
      } else {
        // A '+' at the end of a line continues the string on the next.
        const std::size_t save = at_;
        const std::size_t saveLine = line_;
        SkipBlanks();
        if (Peek() == '+') {
          ++at_;
          SkipSpace();
          if (Peek() == '\'' || Peek() == '#') continue;
          FailHere("expected a string after '+'");
        }
        // There was no '+', so the blanks passed while looking for it are given back and the
        // caller goes on right behind the string.
        at_ = save;
        line_ = saveLine;
        break;
      }
    }
    TFormValue v;
    if (wide) {
      v.Type = vaWString;
      for (std::uint32_t ch : chars) v.Wide += static_cast<char16_t>(ch);
      v.Str = Utf16ToUtf8(v.Wide);
      return v;
    }
    std::string bytes;
    bytes.reserve(chars.size());
    // Without a wide character the numbers are at most 255, so each fits one byte. The length then
    // decides between the short and the long string type.
    for (std::uint32_t ch : chars) bytes += static_cast<char>(ch);
    return TFormValue::String(std::move(bytes));
  }

  TFormValue Set() {
    ++at_;
    TFormValue v;
    v.Type = vaSet;
    SkipBlanks();
    if (Peek() == ']') {
      ++at_;
      return v;
    }
    for (;;) {
      SkipSpace();
      std::string e = Word();
      // No word is found after a trailing comma either, so "[fsBold,]" is refused.
      if (e.empty() || e.find('.') != std::string::npos) FailHere("expected a set element");
      if (e.size() > 255) FailHere("a set element longer than 255 characters");
      v.Elements.push_back(std::move(e));
      SkipSpace();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == ']') {
        ++at_;
        return v;
      }
      FailHere("expected ',' or ']' in a set");
    }
  }

  TFormValue Binary() {
    ++at_;
    TFormValue v;
    v.Type = vaBinary;
    // The first digit of a byte waits here for the second, -1 meaning that none is waiting. Space
    // between the two digits does not disturb it: "4D" and "4 D" both give 0x4D.
    int high = -1;
    for (;;) {
      if (at_ >= text_.size()) FailHere("the text ends inside binary data: '}' is missing");
      const char c = text_[at_++];
      if (c == '}') break;
      if (c == '\n') {
        // The data is read character by character and not through SkipSpace, so its lines have to
        // be counted here.
        ++line_;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') continue;
      const int d = HexDigit(c);
      if (d < 0) FailHere("binary data holds '" + std::string(1, c) + "', not a hex digit");
      if (high < 0) {
        high = d;
      } else {
        v.Bytes.push_back(static_cast<std::uint8_t>(high << 4 | d));
        high = -1;
      }
    }
    if (high >= 0) FailHere("binary data with an odd number of hex digits");
    return v;
  }

  std::string_view text_;
  const std::string& where_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

class TTextWriter {
 public:
  TTextWriter(const TFormObject& root, std::uint64_t limit) : guard_(root, limit) {}

  std::string Write(const TFormObject& root) {
    // The indentation starts at 0 and the guard counts the root as depth 1, which is why Object
    // and Value pass level + 1 or the like to it.
    Object(root, 0);
    guard_.Size(out_.size());
    return std::move(out_);
  }
  // No object is entered for a lone value, so a fault in it is reported under the label of the
  // root given to the constructor.
  std::string WriteValue(const TFormValue& v) {
    Value(v, 0);
    return std::move(out_);
  }

 private:
  static constexpr const char* kEol = "\r\n";
  static constexpr std::size_t kBytesPerLine = 32;

  void Indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

  void Object(const TFormObject& obj, int level) {
    guard_.Enter(obj, level + 1);
    Indent(level);
    out_ += (obj.Flags & ffInherited) ? "inherited "
            : (obj.Flags & ffInline)  ? "inline "
                                      : "object ";
    // A nameless object is written as its class alone, which the parser recognises by the missing
    // colon.
    if (!obj.Name.empty()) out_ += obj.Name + ": ";
    out_ += obj.ClassName;
    if (obj.Flags & ffChildPos) out_ += " [" + std::to_string(obj.ChildPos) + "]";
    out_ += kEol;
    for (const TFormProperty& p : obj.Properties) {
      guard_.Property(p.Name);
      Indent(level + 1);
      out_ += p.Name + " = ";
      Value(p.Value, level + 1);
      out_ += kEol;
      // Checked after each property, so an oversized form is given up early and not after the
      // whole tree has been turned into text.
      guard_.Size(out_.size());
    }
    guard_.EndProperties();
    for (const TFormObject& child : obj.Children) Object(child, level + 1);
    Indent(level);
    out_ += "end";
    out_ += kEol;
    guard_.Leave();
  }

  // Printable ASCII goes in quotes, every other character as #nnn.
  template <class Chars>
  void Quoted(const Chars& chars) {
    if (chars.empty()) {
      out_ += "''";
      return;
    }
    // Quotes open and close as the kind of character changes: A, carriage return, line feed, B is
    // written 'A'#13#10'B'.
    bool inQuote = false;
    for (auto ch : chars) {
      // One-byte characters go through an unsigned type first. Where char is signed, the byte E9
      // would otherwise come out as a huge number instead of #233.
      const std::uint32_t c = static_cast<std::uint32_t>(
          sizeof(ch) == 1 ? static_cast<std::uint8_t>(ch) : static_cast<std::uint32_t>(ch));
      if (c >= ' ' && c <= '~') {
        if (!inQuote) out_ += '\'';
        inQuote = true;
        out_ += static_cast<char>(c);
        if (c == '\'') out_ += '\'';
      } else {
        if (inQuote) out_ += '\'';
        inQuote = false;
        out_ += '#' + std::to_string(c);
      }
    }
    if (inQuote) out_ += '\'';
  }

  void Value(const TFormValue& v, int level) {
    static const char* const hex = "0123456789ABCDEF";
    switch (v.Type) {
      case vaInt8:
      case vaInt16:
      case vaInt32:
      case vaInt64:
        // The width is not shown. When the text is read again, the smallest type that fits is
        // chosen.
        out_ += std::to_string(v.Int);
        break;
      case vaString:
      case vaLString:
      case vaUTF8String:
        // The three kinds look the same in text and come back as a short or long string by their
        // length.
        Quoted(v.Str);
        break;
      case vaWString:
        // Written from the units and not from the UTF-8 copy, so that broken pairs keep their
        // exact values.
        Quoted(v.Wide);
        break;
      case vaIdent:
        guard_.Name(v.Str, TNameKind::Ident);
        out_ += v.Str;
        break;
      case vaFalse:
        out_ += "False";
        break;
      case vaTrue:
        out_ += "True";
        break;
      case vaNil:
        out_ += "nil";
        break;
      case vaSet:
        out_ += '[';
        for (std::size_t i = 0; i < v.Elements.size(); ++i) {
          guard_.Name(v.Elements[i], TNameKind::Element);
          if (i > 0) out_ += ", ";
          out_ += v.Elements[i];
        }
        out_ += ']';
        break;
      case vaList:
        guard_.List(level + 1);
        out_ += '(';
        for (const TFormValue& item : v.Items) {
          // A list item starts on a new line one level deeper, and the bracket closes right behind
          // the last one. An empty list is just ().
          out_ += kEol;
          Indent(level + 1);
          Value(item, level + 1);
        }
        out_ += ')';
        break;
      case vaBinary: {
        // Two digits are written for each byte, so the growth is known beforehand and too large a
        // picture is refused before its digits are made.
        guard_.Size(out_.size() + 2 * v.Bytes.size());
        out_ += '{';
        // Up to 31 bytes stay on the line of the property. From 32 on the data starts on the next
        // line, so 70 bytes make lines of 32, 32 and 6.
        const bool multiLine = v.Bytes.size() >= kBytesPerLine;
        for (std::size_t i = 0; i < v.Bytes.size(); ++i) {
          if (multiLine && i % kBytesPerLine == 0) {
            out_ += kEol;
            Indent(level + 1);
          }
          out_ += hex[v.Bytes[i] >> 4];
          out_ += hex[v.Bytes[i] & 15];
        }
        out_ += '}';
        break;
      }
      default:
        guard_.Fail(std::string("a value of type ") + TypeName(v.Type) + " cannot be written");
    }
  }

  TWriteGuard guard_;
  std::string out_;
};

}  // namespace

// Picks the narrowest type that holds the value: 105 takes 8 bits, 312 takes 16, and 3000000000,
// beyond the signed 32-bit range, takes 64.
TFormValue TFormValue::Integer(std::int64_t value) {
  TFormValue v;
  v.Int = value;
  if (value >= -128 && value <= 127)
    v.Type = vaInt8;
  else if (value >= -32768 && value <= 32767)
    v.Type = vaInt16;
  else if (value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max())
    v.Type = vaInt32;
  else
    v.Type = vaInt64;
  return v;
}

TFormValue TFormValue::String(std::string value) {
  TFormValue v;
  // 255 is the most that the one length byte of vaString can express. The size is read here,
  // before the string is moved away.
  v.Type = value.size() <= 255 ? vaString : vaLString;
  v.Str = std::move(value);
  return v;
}

// The name is not checked at this point; the writers do so when the value is written.
TFormValue TFormValue::Ident(std::string name) {
  TFormValue v;
  v.Type = vaIdent;
  v.Str = std::move(name);
  return v;
}

TFormValue TFormValue::Boolean(bool value) {
  TFormValue v;
  v.Type = value ? vaTrue : vaFalse;
  return v;
}

TFormValue TFormValue::Binary(std::vector<std::uint8_t> bytes) {
  TFormValue v;
  v.Type = vaBinary;
  v.Bytes = std::move(bytes);
  return v;
}

TFormValue TFormValue::Set(std::vector<std::string> elements) {
  TFormValue v;
  v.Type = vaSet;
  v.Elements = std::move(elements);
  return v;
}

TFormValue TFormValue::Nil() {
  TFormValue v;
  v.Type = vaNil;
  return v;
}

std::string FormPosition(const TFormTree& tree, std::size_t position) {
  return (tree.FromText ? "line " : "offset ") + std::to_string(position);
}

bool IsBinaryForm(std::span<const std::uint8_t> head) {
  // Accepts the bare signature or the first three bytes of a resource heading. The first few bytes
  // of a form are enough, and shorter input is simply not binary.
  if (head.size() >= 4 && std::memcmp(head.data(), "TPF0", 4) == 0) return true;
  return head.size() >= 3 && head[0] == 0xFF && head[1] == 0x0A && head[2] == 0x00;
}

TFormTree ParseBinaryForm(std::span<const std::uint8_t> bytes, const std::string& where) {
  return TBinaryParser(bytes, where).Parse();
}

TFormTree ParseTextForm(std::string_view text, const std::string& where) {
  return TTextParser(text, where).Parse();
}

TFormTree ParseForm(std::span<const std::uint8_t> bytes, const std::string& where) {
  // What is not recognised as binary goes to the text parser, so the error for unknown input
  // speaks of a line and a missing 'object'.
  if (IsBinaryForm(bytes)) return ParseBinaryForm(bytes, where);
  return ParseTextForm(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       where);
}

std::vector<std::uint8_t> WriteBinaryForm(const TFormObject& root, std::uint64_t limit) {
  return TBinaryWriter(root, limit).Write();
}

std::string WriteTextForm(const TFormObject& root, std::uint64_t limit) {
  // The root is given twice: the constructor takes its label for messages, and Write walks the
  // tree.
  return TTextWriter(root, limit).Write(root);
}

std::vector<std::uint8_t> WriteBinaryFormFile(const TFormObject& root, std::uint64_t limit) {
  const std::vector<std::uint8_t> body = WriteBinaryForm(root, limit);
  // A 16-bit resource heading: RCDATA, the class in capitals, moveable | pure | discardable, size.
  std::vector<std::uint8_t> out = {0xFF, 0x0A, 0x00};
  for (const char c : root.ClassName)
    out.push_back(static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  // The first zero ends the name; the two bytes after it are the flags word 0x1030, low byte
  // first.
  out.insert(out.end(), {0x00, 0x30, 0x10});
  const auto size = static_cast<std::uint32_t>(body.size());
  // The size covers the form without this heading. The binary parser insists on exactly this
  // number of bytes after the field.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string FormValueText(const TFormValue& value) {
  // The empty object gives the guard a label, "(an object)", for a value that cannot be written.
  return TTextWriter(TFormObject(), kMaxFormBytes).WriteValue(value);
}

std::vector<std::uint8_t> ReadFormBytes(TStream& stream, const std::string& where) {
  const std::int64_t left = stream.GetSize() - stream.GetPosition();
  // The difference is negative when the position lies beyond the end. That is tested before the
  // cast, which would turn it into a huge number, and before memory is taken for the bytes.
  if (left < 0 || static_cast<std::uint64_t>(left) > kMaxFormBytes)
    throw EReadError((where.empty() ? std::string("form") : where) + ": " + std::to_string(left) +
                     " bytes is more than a form may hold (" + std::to_string(kMaxFormBytes) + ")");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(left));
  stream.ReadBuffer(bytes.data(), left);
  return bytes;
}

void ObjectBinaryToText(TStream& input, TStream& output, const std::string& where) {
  const std::vector<std::uint8_t> bytes = ReadFormBytes(input, where);
  // Parsing and writing finish in memory before the output is touched, so a bad form leaves the
  // output stream as it was.
  const std::string text = WriteTextForm(ParseBinaryForm(bytes, where).Root);
  output.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void ObjectTextToBinary(TStream& input, TStream& output, const std::string& where) {
  const std::vector<std::uint8_t> bytes = ReadFormBytes(input, where);
  const TFormTree tree = ParseTextForm(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), where);
  // The tree does not refer to the text it was read from; names and values are copies, so it could
  // outlive the bytes above.
  const std::vector<std::uint8_t> binary = WriteBinaryForm(tree.Root);
  output.WriteBuffer(binary.data(), static_cast<std::int64_t>(binary.size()));
}

}  // namespace Vcl
