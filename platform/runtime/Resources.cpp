/*
 * Turns the bytes of a resource file into a list of entries and finds entries in such a list by
 * type and name. The parse loop reads one header at a time through a bounds-checking parser, whose
 * failures raise EInvalidResource with the field and offset, so a malformed file yields no partial
 * list. Lookup is separate and works on entries already parsed, comparing names by one rule that
 * treats a number and its "#number" text as equal.
 */
#include "vcl/Resources.h"

#include <algorithm>
#include <cstring>

#include "internal/ByteCursor.h"
#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

// A bounded view of the file: every read names the field it reads, so that a bad file is
// reported where it goes wrong.
class TResParser {
 public:
  TResParser(std::span<const std::uint8_t> bytes, const std::string& where)
      : bytes_(bytes), where_(where) {}

  [[noreturn]] void Fail(const std::string& field, std::size_t offset) const {
    throw EInvalidResource(where_ + ": invalid resource file: " + field + " at offset " +
                           std::to_string(offset) + " does not fit in " +
                           std::to_string(bytes_.size()) + " bytes");
  }

  std::uint16_t Word(std::size_t offset, std::size_t end, const char* field) const {
    return Within(end).U16At(offset, field);
  }
  std::uint32_t Dword(std::size_t offset, std::size_t end, const char* field) const {
    return Within(end).U32At(offset, field);
  }

  // Reads a type or name field (0xFFFF + ordinal, or a NUL-terminated UTF-16 text) that must end
  // before end; advances offset past it.
  TResName Name(std::size_t& offset, std::size_t end, const char* field) const {
    // Only peeked at: offset stays put, so when this is not the 0xFFFF mark the loop below reads
    // the same unit again as the first character.
    std::uint16_t first = Word(offset, end, field);
    if (first == 0xFFFF) {
      std::uint16_t id = Word(offset + 2, end, field);
      offset += 4;
      return TResName(id);
    }
    std::string text;
    // A text with no NUL cannot run on, because Word fails at the first unit that does not fit
    // before end.
    for (std::size_t at = offset;; at += 2) {
      std::uint16_t c = Word(at, end, field);
      if (c == 0) {
        offset = at + 2;
        break;
      }
      AppendUtf8(text, c);
    }
    return TResName(std::move(text));
  }

 private:
  // The bytes before end, read as this file's fields.
  TByteCursor Within(std::size_t end) const {
    // The clamp matters because calling first() with a count above the span's size is undefined.
    return TByteCursor(bytes_.first(std::min(end, bytes_.size())),
                       [this](std::size_t offset, const char* field, std::size_t, std::size_t) {
                         Fail(field, offset);
                       });
  }

  // NOTE: surrogate pairs are kept as two code points; resource names are ASCII in practice.
  static void AppendUtf8(std::string& out, std::uint16_t c) {
    // For example, 0x00E9 takes the two-byte branch and becomes C3 A9, and 0x20AC takes the last
    // and becomes E2 82 AC.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  std::span<const std::uint8_t> bytes_;
  // Held by reference, so the string must outlive the parser.
  const std::string& where_;
};

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
constexpr std::size_t AlignDword(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Accepts '#' and one to five digits, so v cannot overflow; "#65535" passes and "#65536" does not.
// On false, id is left untouched.
bool IsOrdinalText(const std::string& text, std::uint16_t& id) {
  if (text.size() < 2 || text.size() > 6 || text[0] != '#') return false;
  std::uint32_t v = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (v > 0xFFFF) return false;
  id = static_cast<std::uint16_t>(v);
  return true;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::vector<TResEntry> ParseResFile(std::span<const std::uint8_t> bytes, const std::string& where) {
  TResParser p(bytes, where);
  std::vector<TResEntry> entries;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t start = offset;
    const std::uint32_t dataSize = p.Dword(start, bytes.size(), "DataSize");
    const std::uint32_t headerSize = p.Dword(start + 4, bytes.size(), "HeaderSize");
    // Two DWORDs, the shortest type and name (4 bytes each) and the 16 bytes after them.
    if (headerSize < 32 || headerSize % 4 != 0)
      p.Fail("HeaderSize " + std::to_string(headerSize), start + 4);
    if (headerSize > bytes.size() - start)
      p.Fail("HeaderSize " + std::to_string(headerSize), start + 4);
    const std::size_t headerEnd = start + headerSize;
    std::size_t at = start + 8;
    TResName type = p.Name(at, headerEnd, "TYPE");
    TResEntry entry{std::move(type), p.Name(at, headerEnd, "NAME"), 0, 0, 0, {}};
    // Entries start at multiples of 4, so aligning the file offset also aligns within the header.
    at = AlignDword(at);
    // The first test keeps the unsigned subtraction from wrapping. A 32-byte header with two
    // ordinals leaves exactly 16 bytes here.
    if (at > headerEnd || headerEnd - at < 16) p.Fail("DataVersion", at);
    entry.MemoryFlags = p.Word(at + 4, headerEnd, "MemoryFlags");
    entry.LanguageId = p.Word(at + 6, headerEnd, "LanguageId");
    if (dataSize > bytes.size() - headerEnd) p.Fail("DataSize " + std::to_string(dataSize), start);
    entry.HeaderOffset = start;
    entry.Data = bytes.subspan(headerEnd, dataSize);
    // The empty entry with type and name 0 marks a 32-bit file; it is not a resource.
    const bool marker = dataSize == 0 && entry.Type.Id == 0 && entry.Type.Text.empty() &&
                        entry.Name.Id == 0 && entry.Name.Text.empty();
    if (!marker) entries.push_back(std::move(entry));
    const std::size_t next = AlignDword(headerEnd + dataSize);
    // The last entry may lack its padding: data ending at 37 gives next = 40, and in a 37-byte
    // file offset stops at 37.
    offset = next < bytes.size() ? next : bytes.size();
  }
  return entries;
}

bool SameResName(const TResName& a, const TResName& b) {
  std::uint16_t ida = a.Id, idb = b.Id;
  const bool ordA = a.Id != 0 || IsOrdinalText(a.Text, ida);
  const bool ordB = b.Id != 0 || IsOrdinalText(b.Text, idb);
  // An ordinal never equals plain text: 12 matches "#12" but not "12".
  if (ordA || ordB) return ordA && ordB && ida == idb;
  if (a.Text.size() != b.Text.size()) return false;
  for (std::size_t i = 0; i < a.Text.size(); ++i)
    if (UpperAscii(a.Text[i]) != UpperAscii(b.Text[i])) return false;
  return true;
}

std::string ResNameToString(const TResName& name) {
  return name.Id != 0 ? std::to_string(name.Id) : name.Text;
}

// Language is not compared, so among entries differing only in that the first one wins. The result
// points into the caller's entries and is valid only as long as they are.
const TResEntry* FindResEntry(std::span<const TResEntry> entries, const TResName& name,
                              const TResName& type) {
  for (const TResEntry& e : entries)
    if (SameResName(e.Type, type) && SameResName(e.Name, name)) return &e;
  return nullptr;
}

}  // namespace Vcl
