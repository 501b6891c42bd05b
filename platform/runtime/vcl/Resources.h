#pragma once
// Reader for the Windows resource file format (.res): the sequence of resource headers and data
// blocks that a resource compiler writes and a module carries.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vcl/Windows.h"

namespace Vcl {

// A module carries the bytes of its .res file under these exported symbols: an array of unsigned
// char, and its length in bytes as a std::size_t.
inline constexpr const char* kModuleResourcesSymbol = "VclModuleResources";
inline constexpr const char* kModuleResourcesSizeSymbol = "VclModuleResourcesSize";

// One resource of a .res file; Data points into the bytes that were parsed.
struct TResEntry {
  TResName Type;  // an ordinal (RT_BITMAP, ...) or a name such as "PACKAGEINFO"
  // The resource's name, its language and memory flags, as the file records them.
  TResName Name;
  std::uint16_t LanguageId = 0;
  std::uint16_t MemoryFlags = 0;
  std::size_t HeaderOffset = 0;  // bytes from the start of the file to this entry's header
  // The resource's bytes.
  std::span<const std::uint8_t> Data;
};

// Parses a whole .res file; where names the file or module in error messages. Skips the empty
// entry that marks a 32-bit file. Raises EInvalidResource naming the field and its offset when a
// header or block does not fit in the bytes, or a name is not terminated.
std::vector<TResEntry> ParseResFile(std::span<const std::uint8_t> bytes, const std::string& where);

// True when a resource name or type matches the one asked for: ordinals by value, texts without
// regard to ASCII case, and "#123" as the ordinal 123.
bool SameResName(const TResName& a, const TResName& b);

// Returns the name as a resource script writes it: the text, or the ordinal in decimal.
std::string ResNameToString(const TResName& name);

// Returns the first entry of that type and name (any language), or null.
const TResEntry* FindResEntry(std::span<const TResEntry> entries, const TResName& name,
                              const TResName& type);

}  // namespace Vcl
