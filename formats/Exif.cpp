// The TIFF structure shared by TIFF files and EXIF blocks, read by hand from the file's own bytes
// so that no decoder's quirks decide the metadata and damaged metadata only costs the metadata.

#include "internal/Exif.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "internal/Support.h"

namespace Tintsep::Detail {

namespace {

constexpr unsigned kOrientation = 0x0112, kXResolution = 0x011A, kYResolution = 0x011B,
                   kResolutionUnit = 0x0128, kIccProfile = 0x8773;
// The EXIF IFD, and its colour space tag (1: sRGB).
constexpr unsigned kExifIfd = 0x8769, kColorSpace = 0xA001;
// Field type numbers as TIFF defines them; LONG8 came with BigTIFF.
constexpr unsigned kShort = 3, kLong = 4, kRational = 5, kLong8 = 16;

}  // namespace

// Sixteen bytes cover the BigTIFF header; a classic one needs eight. fetch_ may return fewer bytes
// than asked, which the size check and the cursor's exception deal with.
TIfdReader::TIfdReader(TFetch fetch) : fetch_(std::move(fetch)) {
  const std::vector<std::uint8_t> head = fetch_(0, 16);
  if (head.size() < 8) return;
  Vcl::TByteCursor in(head, "TIFF", Vcl::TByteOrder::Little);
  try {
    const std::string_view order = in.Text(2, "byte order");
    if (order == "II") {
      order_ = Vcl::TByteOrder::Little;
    } else if (order == "MM") {
      order_ = Vcl::TByteOrder::Big;
    } else {
      return;
    }
    in.SetOrder(order_);
    const unsigned version = in.U16("version");
    if (version == 42) {
      first_ = in.U32("first IFD offset");
      // BigTIFF states its offset size, and only 8 is accepted. A header cut before its 64-bit
      // offset throws and ends with ok_ false.
      ok_ = true;
    } else if (version == 43 && in.U16("offset size") == 8) {
      big_ = true;
      in.Skip(2, "reserved field");
      first_ = in.U64("first IFD offset");
      ok_ = true;
    }
  } catch (const Vcl::EFieldPastEnd&) {
    ok_ = false;
  }
}

// Visits the entries of one IFD in file order and returns the offset of the next, or 0 when there
// is none or this one cannot be read. The caller passes valid to tell those two apart.
std::uint64_t TIfdReader::Walk(std::uint64_t at, const std::function<void(const TEntry&)>& visit,
                               bool* valid) const {
  // An entry is a tag and a type of 2 bytes each, then a count and a value of 4 bytes each, or 8
  // in BigTIFF: 12 or 20 in all. The value field is as wide as an offset, so next serves for both.
  const std::size_t head = big_ ? 8 : 2, entry = big_ ? 20 : 12, next = big_ ? 8 : 4;
  if (valid) *valid = false;
  // Offsets 0 to 7 lie inside the header; 0 also ends the chain.
  if (at < 8) return 0;
  try {
    const std::vector<std::uint8_t> count_bytes = fetch_(at, head);
    Vcl::TByteCursor count(count_bytes, "TIFF", order_);
    const std::uint64_t n = big_ ? count.U64("IFD entry count") : count.U16("IFD entry count");
    // The cap stops a damaged count from asking for much memory: at most 4096 * 20 + 8 = 81928
    // bytes.
    if (n == 0 || n > 4096) return 0;
    const std::vector<std::uint8_t> entries = fetch_(at + head, n * entry + next);
    Vcl::TByteCursor block(entries, "TIFF", order_);
    // Checked before the first visit, so a cut IFD shows none of its entries.
    block.Need(n * entry + next, "IFD entries");
    if (valid) *valid = true;
    for (std::uint64_t i = 0; i < n; ++i) {
      TEntry e;
      e.Tag = block.U16("tag");
      e.Type = block.U16("field type");
      e.Count = big_ ? block.U64("value count") : block.U32("value count");
      // The block is local to this call, so an entry must not be kept after visit returns.
      e.Block = &block;
      e.Value = block.Position();
      block.Skip(next, "value");
      visit(e);
    }
    return big_ ? block.U64("next IFD offset") : block.U32("next IFD offset");
  } catch (const Vcl::EFieldPastEnd&) {
    return 0;
  }
}

// Reads the first value only. Other types give 0, which callers treat as no value. In the last
// classic entry, the next IFD offset supplies the other four bytes of a LONG8.
std::uint64_t TIfdReader::Integer(const TEntry& e) const {
  // NOTE: a LONG8 in a classic IFD runs into the next entry's bytes, which the block holds.
  switch (e.Type) {
    // A SHORT fills the first two bytes of the field in either byte order. Read as a LONG, a
    // big-endian 00 01 00 00 would give 65536 instead of 1.
    case kShort:
      return e.Block->U16At(e.Value, "SHORT value");
    case kLong:
      return e.Block->U32At(e.Value, "LONG value");
    case kLong8:
      return e.Block->U64At(e.Value, "LONG8 value");
    default:
      return 0;
  }
}

// Has meaning only when the value is too big for its field; otherwise these bytes are the value
// itself.
std::uint64_t TIfdReader::Offset(const TEntry& e) const {
  return big_ ? e.Block->U64At(e.Value, "value offset") : e.Block->U32At(e.Value, "value offset");
}

// A wrong type, missing bytes or a zero denominator give 0, which ReadFirstIfd takes as no
// resolution. 3000000 over 10000 gives 300.
double TIfdReader::Rational(const TEntry& e) const {
  if (e.Type != kRational) return 0;
  const std::vector<std::uint8_t> bytes = fetch_(Offset(e), 8);
  Vcl::TByteCursor in(bytes, "TIFF", order_);
  try {
    const std::uint32_t num = in.U32("rational numerator");
    const std::uint32_t den = in.U32("rational denominator");
    return den == 0 ? 0 : static_cast<double>(num) / den;
  } catch (const Vcl::EFieldPastEnd&) {
    return 0;
  }
}

// Gives the whole value or nothing: it is empty for a zero count, for a count over 16 MB and for
// bytes cut short. PastEnd picks out the last case.
std::vector<std::uint8_t> TIfdReader::Bytes(const TEntry& e) const {
  if (e.Count == 0 || e.Count > (16u << 20)) return {};
  const std::size_t count = static_cast<std::size_t>(e.Count);
  if (count <= (big_ ? 8u : 4u)) {
    const std::span<const std::uint8_t> inline_bytes = e.Block->BytesAt(e.Value, count, "value");
    return {inline_bytes.begin(), inline_bytes.end()};
  }
  std::vector<std::uint8_t> bytes = fetch_(Offset(e), count);
  try {
    Vcl::TByteCursor(bytes, "TIFF", order_).Need(count, "byte values");
  } catch (const Vcl::EFieldPastEnd&) {
    return {};
  }
  return bytes;
}

bool TIfdReader::PastEnd(const TEntry& e) const {
  // The size of one value of each field type, BYTE (1) to IFD8 (18); 0 for a type unknown.
  static constexpr unsigned kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  const unsigned size = e.Type < std::size(kSizes) ? kSizes[e.Type] : 0;
  // Values that fit in the entry cannot lie past the end. In a classic file two SHORTs fit (4 /
  // 2), but no RATIONAL does (4 / 8 = 0).
  if (size == 0 || e.Count <= (big_ ? 8u : 4u) / size) return false;
  // Beyond any file this reads, and clear of overflow.
  if (e.Count > (std::uint64_t{1} << 40)) return true;
  const std::uint64_t at = Offset(e);
  const std::uint64_t end = at + e.Count * size;
  // Fetching the last byte is enough: 3000 bytes at offset 500 need byte 3499. The first test
  // catches a sum that wrapped round.
  return end < at || fetch_(end - 1, 1).empty();
}

// The function holds a view, not a copy, so the bytes must outlive any reader made from it.
TIfdReader::TFetch FetchFrom(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t at, std::size_t count) -> std::vector<std::uint8_t> {
    if (at > bytes.size()) return {};
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    // Near the end the result is short: from 100 bytes, 16 asked for at 90 give 10. Taking the
    // smaller count avoids adding at and count, which could overflow.
    return {first,
            first + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(count, bytes.size() - at))};
  };
}

// Fills in only what the directory states and leaves the other fields of info as they were.
// Resolution waits until the walk is over, because the unit's tag is higher than those of the two
// values and normally comes later.
void ReadFirstIfd(const TIfdReader& r, TPictureInfo& info) {
  if (!r.Ok()) return;
  double x = 0, y = 0;
  unsigned unit = 2;  // inches, TIFF's default
  std::uint64_t exif_ifd = 0;
  r.Walk(r.First(), [&](const TIfdReader::TEntry& e) {
    if (e.Tag == kOrientation) {
      const auto o = r.Integer(e);
      if (o >= 1 && o <= 8) info.Orientation = static_cast<int>(o);
    } else if (e.Tag == kXResolution) {
      x = r.Rational(e);
    } else if (e.Tag == kYResolution) {
      y = r.Rational(e);
    } else if (e.Tag == kResolutionUnit) {
      unit = static_cast<unsigned>(r.Integer(e));
    } else if (e.Tag == kIccProfile) {
      std::vector<std::uint8_t> profile = r.Bytes(e);
      // Must run before the profile is moved into info below.
      if (!profile.empty() && !IsSrgbProfile(profile)) info.ForeignProfile = true;
      if (profile.empty() && r.PastEnd(e)) {
        info.ProfileDamage = std::to_string(e.Count) + " bytes at offset " +
                             std::to_string(r.Offset(e)) + ", past the end of the file";
        // A profile that cannot be read still counts as foreign, since nothing shows it to be
        // sRGB.
        info.ForeignProfile = true;
      }
      info.Profile = std::move(profile);
    } else if (e.Tag == kExifIfd) {
      exif_ifd = r.Integer(e);
    }
  });
  // A pointer back to the first IFD would only walk the same entries again.
  if (exif_ifd != 0 && exif_ifd != r.First()) {
    r.Walk(exif_ifd, [&](const TIfdReader::TEntry& e) {
      if (e.Tag == kColorSpace && r.Integer(e) == 1) info.Srgb = true;
    });
  }
  // Unit 1 means no absolute unit: an aspect ratio only, no resolution.
  const double per_inch = unit == 2 ? 1 : unit == 3 ? 2.54 : 0;
  // Both axes are needed, or neither is set. In centimetres, 118.11 becomes 118.11 * 2.54 = 300
  // dpi.
  if (x > 0 && y > 0 && per_inch > 0) {
    info.XDpi = x * per_inch;
    info.YDpi = y * per_inch;
  }
}

// Never returns less than 1, as the first IFD is counted without a check; later ones count only if
// they can be read.
unsigned CountIfds(const TIfdReader& r) {
  if (!r.Ok()) return 1;
  const auto skip = [](const TIfdReader::TEntry&) {};
  unsigned pages = 1;
  std::set<std::uint64_t> seen{r.First()};
  for (std::uint64_t at = r.Walk(r.First(), skip); at != 0 && pages < 65535;) {
    // With IFDs at 8 and 200, where the second points back to 8, the count stops at 2.
    if (!seen.insert(at).second) break;  // a loop
    bool valid = false;
    const std::uint64_t after = r.Walk(at, skip, &valid);
    if (!valid) break;
    ++pages;
    at = after;
  }
  return pages;
}

// Offsets count from the start of block, so it must begin at the byte order mark. A damaged block
// gives a default TPictureInfo.
TPictureInfo ReadExif(std::span<const std::uint8_t> block) {
  TPictureInfo exif;
  ReadFirstIfd(TIfdReader(FetchFrom(block)), exif);
  return exif;
}

std::vector<std::uint8_t> ExifOrientationBlock(int orientation) {
  // "II", 42, IFD at 8; one entry: Orientation SHORT 1 = orientation; no next IFD.
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                 0,   1,   0,  0, 0, 0, 0, 0, 0, 0, 0,    0,    0};
  // The entry starts at byte 10, after the 8-byte header and 2-byte count, and its value lies 8
  // bytes further on. Orientations 1 to 8 fit in the low byte, which comes first here.
  b[18] = static_cast<std::uint8_t>(orientation);
  return b;
}

}  // namespace Tintsep::Detail
