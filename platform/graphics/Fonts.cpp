// Fonts and the names of colours and character sets, as forms stream them.

#include <cstdint>
#include <limits>

#include "vcl/Graphics.h"

namespace Vcl {

namespace {

constexpr TIdentEntry kPitches[] = {
    {fpDefault, "fpDefault"}, {fpVariable, "fpVariable"}, {fpFixed, "fpFixed"}};
// Four styles make a set of 2^4 = 16 possible values, which is why StyleAccess allows 0 to 15. A
// new style needs a name here and a wider range there.
constexpr TIdentEntry kStyles[] = {{fsBold, "fsBold"},
                                   {fsItalic, "fsItalic"},
                                   {fsUnderline, "fsUnderline"},
                                   {fsStrikeOut, "fsStrikeOut"}};

// Held as 64-bit values, as limits for the properties that accept the whole 32-bit range.
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

using CharsetAccess =
    TOrdAccess<TFont, std::int32_t, &TFont::GetCharset, &TFont::SetCharset, 0, 255>;
using ColorAccess = TOrdAccess<TFont, TColor, &TFont::GetColor, &TFont::SetColor, kIntMin, kIntMax>;
using HeightAccess =
    TOrdAccess<TFont, std::int32_t, &TFont::GetHeight, &TFont::SetHeight, kIntMin, kIntMax>;
using NameAccess = TStrAccess<TFont, &TFont::GetName, &TFont::SetName>;
using PitchAccess =
    TOrdAccess<TFont, TFontPitch, &TFont::GetPitch, &TFont::SetPitch, fpDefault, fpFixed>;
using StyleAccess = TOrdAccess<TFont, TFontStyles, &TFont::GetStyle, &TFont::SetStyle, 0, 15>;

// Each entry joins a property's name to one of the accessors above, so that values pass through
// TFont's getters and setters. Pitch is the one entry given a default value, fpDefault.
constexpr TPropInfo kFontProps[] = {
    IntProp<CharsetAccess>("Charset", "TFontCharset", "GetCharset", "SetCharset", std::nullopt,
                           kCharsetIdents),
    IntProp<ColorAccess>("Color", "TColor", "FColor", "SetColor", std::nullopt, kColorIdents),
    IntProp<HeightAccess>("Height", "Integer", "GetHeight", "SetHeight"),
    StrProp<NameAccess>("Name", "TFontName", "GetName", "SetName"),
    EnumProp<PitchAccess>("Pitch", "TFontPitch", "GetPitch", "SetPitch", fpDefault, kPitches),
    SetProp<StyleAccess>("Style", "TFontStyles", "GetStyle", "SetStyle", std::nullopt, kStyles),
};

}  // namespace

VCL_IMPLEMENT_CLASS(TFont, TPersistent, .Properties = kFontProps)

void TFont::Assign(const TFont& source) {
  // Copies the fields directly rather than through the setters, so assigning a font to itself
  // changes nothing. A new field has to be added here by hand, and to kFontProps if it is to be a
  // property.
  FCharset = source.FCharset;
  FColor = source.FColor;
  FHeight = source.FHeight;
  FName = source.FName;
  FPitch = source.FPitch;
  FStyle = source.FStyle;
}

}  // namespace Vcl
