// What a picture file says besides its pixels: resolution, orientation, colour profile, pages.
// Read apart from the pixel readers, from the file's own structure, so that no decoder's quirks
// decide it and damaged metadata only costs the metadata.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <span>
#include <string_view>

#include "FormatSupport.h"
#include "Formats.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

namespace {

// Recognises a picture by its first bytes and walks its container to fill a TPictureInfo.
// ReadPictureInfo is the way in: it picks the PNG, JPEG, TIFF or BMP walker, puts the stream back
// where it was and clears a resolution out of range. EXIF blocks inside PNG and JPEG go through
// the same ReadIfds as a TIFF file; only the fetch function differs, memory or stream. Two helpers
// go the other way and produce metadata bytes: a small EXIF block and the BMP resolution fields.
// This variable is separate from all that: TScopedPage sets it for the current thread and
// RequestedPage reads it.
thread_local unsigned current_page = 0;

// Reads up to count bytes from the stream's position; fewer at the end.
std::vector<std::uint8_t> ReadUpTo(Vcl::TStream& stream, std::size_t count) {
  // Read may deliver less than asked for, so the loop goes on until count is reached or a read
  // gives nothing. A short result is how callers notice the end of the file; nothing is thrown for
  // it here.
  std::vector<std::uint8_t> bytes(count);
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t n = stream.Read(bytes.data() + got, static_cast<std::int64_t>(count - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Each byte is widened to 32 unsigned bits before the shift; left as a promoted int, a top byte of
// 0x80 or more would be shifted into the sign bit.
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t Le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         p[0];
}

bool Contains(std::span<const std::uint8_t> bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// A profile is taken as sRGB when its description says so (every common sRGB profile's does).
bool IsSrgbProfile(std::span<const std::uint8_t> profile) {
  // The raw bytes are searched and no tag table is parsed, so a damaged or partial profile can
  // still be recognised.
  if (Contains(profile, "sRGB")) return true;
  // Descriptions in 'mluc' tags are UTF-16.
  static const std::uint8_t wide[] = {0, 's', 0, 'R', 0, 'G', 0, 'B'};
  return std::search(profile.begin(), profile.end(), std::begin(wide), std::end(wide)) !=
         profile.end();
}

// A TIFF structure (a TIFF file, or an EXIF block in memory): reads IFDs, bounded, through
// fetch(offset, destination, count), which returns false past the end.
class TIfdReader {
 public:
  using TFetch = std::function<bool(std::uint64_t at, std::uint8_t* out, std::size_t count)>;

  // Leaves ok_ false for fewer than 8 bytes, an unknown byte order mark or an unknown magic
  // number, so check Ok() before walking. little_ has to be settled before the first U16, because
  // all the number readers depend on it.
  explicit TIfdReader(TFetch fetch) : fetch_(std::move(fetch)) {
    std::uint8_t h[16] = {};
    if (!fetch_(0, h, 8)) return;
    if (h[0] == 'I' && h[1] == 'I')
      little_ = true;
    else if (h[0] == 'M' && h[1] == 'M')
      little_ = false;
    else
      return;
    const unsigned magic = U16(2);
    if (magic == 42) {
      first_ = U32(4);
      ok_ = true;
    } else if (magic == 43 && U16(4) == 8) {
      // BigTIFF: the field at 4 gives the size of offsets, which must be 8, and the first IFD's
      // offset is 64 bits wide at 8. From here on big_ selects the wider layout in Walk.
      big_ = true;
      first_ = U64(8);
      ok_ = true;
    }
  }
  bool Ok() const { return ok_; }
  std::uint64_t First() const { return first_; }

  // Calls visit(tag, type, count, valueOffset) for each entry of the IFD at offset; returns the
  // next IFD's offset (0 at the end or on damage); valid tells whether the IFD could be read.
  template <typename Visit>
  std::uint64_t Walk(std::uint64_t at, Visit visit, bool* valid = nullptr) const {
    // A classic IFD is a 2-byte count, 12-byte entries and a 4-byte next offset; BigTIFF has 8, 20
    // and 8. With one classic entry at offset 8, the entry starts at 10, its value at 18 and the
    // next offset at 22.
    const std::size_t head = big_ ? 8 : 2, entry = big_ ? 20 : 12;
    if (valid) *valid = false;
    // The header takes the first 8 bytes, so a smaller offset cannot be an IFD; this also covers
    // 0, the end of the chain.
    if (at < 8) return 0;
    const std::uint64_t n = big_ ? U64(at) : U16(at);
    // The cap bounds the allocation below: 4096 BigTIFF entries need 81928 bytes at most, whatever
    // the file claims.
    if (n == 0 || n > 4096) return 0;
    std::vector<std::uint8_t> entries(n * entry + (big_ ? 8 : 4));
    // Fetching the whole table, next offset included, proves that it lies within the data before
    // any entry is visited. The buffer serves only as that probe; the fields are read again one by
    // one below.
    if (!fetch_(at + head, entries.data(), entries.size())) return 0;
    if (valid) *valid = true;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t e = at + head + i * entry;
      const unsigned tag = U16(e), type = U16(e + 2);
      const std::uint64_t count = big_ ? U64(e + 4) : U32(e + 4);
      // The visitor gets the position of the value field, not the value. Whether that field holds
      // the value or an offset to it depends on type and count, which Integer, Rational and Bytes
      // sort out.
      visit(tag, type, count, e + (big_ ? 12 : 8));
    }
    const std::uint64_t next = at + head + n * entry;
    return big_ ? U64(next) : U32(next);
  }

  // The value of a SHORT or LONG entry whose value sits in the entry.
  std::uint64_t Integer(unsigned type, std::uint64_t value) const {
    // Any other type gives 0, which callers treat as not set: 0 is no valid orientation and no
    // known resolution unit.
    return type == 3 ? U16(value) : type == 4 ? U32(value) : type == 16 ? U64(value) : 0;
  }
  // The value of a RATIONAL entry (its offset is in the entry).
  double Rational(unsigned type, std::uint64_t value) const {
    if (type != 5) return 0;
    const std::uint64_t at = big_ ? U64(value) : U32(value);
    const std::uint32_t num = U32(at), den = U32(at + 4);
    // A zero denominator gives 0, so ReadIfds sees no resolution instead of an infinite one.
    return den == 0 ? 0 : static_cast<double>(num) / den;
  }
  // The bytes of an UNDEFINED/BYTE entry (an ICC profile), up to 16 MiB.
  std::vector<std::uint8_t> Bytes(std::uint64_t count, std::uint64_t value) const {
    const std::size_t inline_size = big_ ? 8 : 4;
    // A value that fits in the field is stored there directly; a longer one is reached through the
    // offset the field holds. The size check comes before the allocation, so a false count costs
    // no memory.
    const std::uint64_t at = count <= inline_size ? value : (big_ ? U64(value) : U32(value));
    if (count == 0 || count > (16u << 20)) return {};
    std::vector<std::uint8_t> bytes(count);
    if (!fetch_(at, bytes.data(), bytes.size())) return {};
    return bytes;
  }

 private:
  // A failed fetch reads as 0, here and in U32 and U64, so a field past the end looks unset and
  // needs no error path.
  unsigned U16(std::uint64_t at) const {
    std::uint8_t b[2];
    if (!fetch_(at, b, 2)) return 0;
    return little_ ? b[0] | (b[1] << 8) : (b[0] << 8) | b[1];
  }
  std::uint32_t U32(std::uint64_t at) const {
    std::uint8_t b[4];
    if (!fetch_(at, b, 4)) return 0;
    return little_ ? Le32(b) : Be32(b);
  }
  std::uint64_t U64(std::uint64_t at) const {
    // The two halves follow the byte order as well: the low half comes first in a little-endian
    // file and last in a big-endian one.
    const std::uint64_t lo = U32(at + (little_ ? 0 : 4)), hi = U32(at + (little_ ? 4 : 0));
    return (hi << 32) | lo;
  }

  TFetch fetch_;
  bool little_ = true;
  bool big_ = false;
  bool ok_ = false;
  std::uint64_t first_ = 0;
};

TIfdReader::TFetch FetchFrom(std::span<const std::uint8_t> bytes) {
  // The lambda captures the span, not the bytes, so the buffer must outlive the TIfdReader that
  // uses it.
  return [bytes](std::uint64_t at, std::uint8_t* out, std::size_t count) {
    // The offset is tested first so that the subtraction cannot wrap, and comparing with the
    // remainder avoids the overflow that at + count could have.
    if (at > bytes.size() || count > bytes.size() - at) return false;
    std::memcpy(out, bytes.data() + at, count);
    return true;
  };
}

constexpr unsigned kOrientation = 0x0112, kXResolution = 0x011A, kYResolution = 0x011B,
                   kResolutionUnit = 0x0128, kIccProfile = 0x8773;

// Resolution and orientation from the first IFD of a TIFF structure; the pages when asked.
void ReadIfds(TIfdReader::TFetch fetch, TPictureInfo& info, bool countPages) {
  // With an unreadable header info is left untouched, page count included. Fields are set only
  // from values in range, so the defaults stand for the rest.
  const TIfdReader r(std::move(fetch));
  if (!r.Ok()) return;
  double x = 0, y = 0;
  unsigned unit = 2;  // inches, TIFF's default
  const std::uint64_t next =
      r.Walk(r.First(), [&](unsigned tag, unsigned type, std::uint64_t count, std::uint64_t value) {
        if (tag == kOrientation) {
          const auto o = r.Integer(type, value);
          if (o >= 1 && o <= 8) info.Orientation = static_cast<int>(o);
        } else if (tag == kXResolution) {
          // X, Y and the unit are only collected during the walk, since they can be combined only
          // once the entries have been visited. 118 per centimetre, for example, becomes 118 *
          // 2.54 = 299.72 dpi.
          x = r.Rational(type, value);
        } else if (tag == kYResolution) {
          y = r.Rational(type, value);
        } else if (tag == kResolutionUnit) {
          unit = static_cast<unsigned>(r.Integer(type, value));
        } else if (tag == kIccProfile) {
          const std::vector<std::uint8_t> profile = r.Bytes(count, value);
          if (!profile.empty() && !IsSrgbProfile(profile)) info.ForeignProfile = true;
        }
      });
  // Unit 1 means no absolute unit: an aspect ratio only, no resolution.
  const double per_inch = unit == 2 ? 1 : unit == 3 ? 2.54 : 0;
  if (x > 0 && y > 0 && per_inch > 0) {
    info.XDpi = x * per_inch;
    info.YDpi = y * per_inch;
  }
  if (!countPages) return;
  // The first IFD counts as page 1, and each further IFD that can be read adds one. The set starts
  // with the first offset, so a chain leading back to the start ends the count as well.
  unsigned pages = 1;
  std::set<std::uint64_t> seen{r.First()};
  for (std::uint64_t at = next; at != 0 && pages < 65535;) {
    if (!seen.insert(at).second) break;  // a loop
    bool valid = false;
    const std::uint64_t after = r.Walk(
        at, [](unsigned, unsigned, std::uint64_t, std::uint64_t) {}, &valid);
    // An offset that leads to no readable IFD ends the chain and is not counted.
    if (!valid) break;
    ++pages;
    at = after;
  }
  info.Pages = pages;
}

// Inflates a zlib stream, up to limit bytes; what could be inflated before an error.
std::vector<std::uint8_t> Inflate(std::span<const std::uint8_t> packed, std::size_t limit) {
  std::vector<std::uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out;
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  std::uint8_t block[1 << 14];
  // The limit is tested between blocks, so the result can pass it by up to 16383 bytes. The end of
  // the stream and errors both leave through status no longer being Z_OK.
  for (int status = Z_OK; status == Z_OK && out.size() < limit;) {
    z.next_out = block;
    z.avail_out = sizeof block;
    status = inflate(&z, Z_NO_FLUSH);
    // Appended before the status is looked at, so that bytes produced by the call that ended or
    // failed are kept.
    out.insert(out.end(), block, block + (sizeof block - z.avail_out));
    // Input used up with room left in the block means that a further call could produce nothing; a
    // cut stream ends here.
    if (status == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  inflateEnd(&z);
  return out;
}

// The flags are gathered over the whole chunk walk and weighed only at the end, so the order of
// the colour chunks does not matter. The stream must stand at the signature, which the first seek
// passes over.
void ReadPng(Vcl::TStream& stream, TPictureInfo& info) {
  bool srgb = false, icc = false, icc_srgb = false;
  std::optional<double> gamma;
  stream.Seek(8, Vcl::TSeekOrigin::soCurrent);
  for (int chunks = 0; chunks < 100000; ++chunks) {
    const std::vector<std::uint8_t> head = ReadUpTo(stream, 8);
    if (head.size() < 8) break;
    const std::uint32_t length = Be32(head.data());
    const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
    if (type == "IEND") break;
    const bool wanted =
        type == "pHYs" || type == "eXIf" || type == "gAMA" || type == "sRGB" || type == "iCCP";
    if (!wanted || length > (64u << 20)) {
      // A chunk is followed by a 4-byte CRC that its length leaves out. Widening to 64 bits first
      // keeps a length near 2^32 from wrapping.
      stream.Seek(std::int64_t{length} + 4, Vcl::TSeekOrigin::soCurrent);
      continue;
    }
    const std::vector<std::uint8_t> data = ReadUpTo(stream, length);
    if (data.size() < length) break;
    stream.Seek(4, Vcl::TSeekOrigin::soCurrent);
    // Unit 1 is pixels per metre, and an inch is 0.0254 m: 11811 gives 299.9994 dpi. Any other
    // unit states only an aspect ratio and is passed over.
    if (type == "pHYs" && length == 9 && data[8] == 1) {
      info.XDpi = Be32(data.data()) * 0.0254;
      info.YDpi = Be32(data.data() + 4) * 0.0254;
    } else if (type == "eXIf") {
      // Read into a separate record so that only the orientation is taken over; a resolution in
      // the EXIF block does not replace the one from pHYs.
      TPictureInfo exif;
      ReadIfds(FetchFrom(data), exif, false);
      info.Orientation = exif.Orientation;
    } else if (type == "gAMA" && length == 4 && Be32(data.data()) > 0) {
      // The chunk holds the encoding exponent times 100000, so the division gives its inverse:
      // 45455 becomes about 2.2. The test for zero above guards this division.
      gamma = 100000.0 / Be32(data.data());
    } else if (type == "sRGB") {
      srgb = true;
    } else if (type == "iCCP") {
      icc = true;
      // Name, NUL, compression method, then the deflated profile.
      const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
      const std::size_t body = static_cast<std::size_t>(end - data.begin()) + 2;
      // The name is tried first, which saves inflating the profile when it already says sRGB. If
      // the NUL is missing, body lies past the end of the data and the second test is skipped.
      icc_srgb =
          IsSrgbProfile(std::span(data.begin(), end)) ||
          (body < data.size() && IsSrgbProfile(Inflate(std::span(data).subspan(body), 16u << 20)));
    }
  }
  // An sRGB chunk overrides both others, and a profile overrides gAMA, so Gamma is set only when
  // neither is present.
  if (srgb) return;
  if (icc)
    info.ForeignProfile = !icc_srgb;
  else if (gamma)
    info.Gamma = gamma;
}

void ReadJpeg(Vcl::TStream& stream, TPictureInfo& info) {
  stream.Seek(2, Vcl::TSeekOrigin::soCurrent);
  double jfif_x = 0, jfif_y = 0;
  bool exif_resolution = false;
  std::vector<std::uint8_t> icc;
  for (int markers = 0; markers < 10000; ++markers) {
    std::vector<std::uint8_t> head = ReadUpTo(stream, 2);
    if (head.size() < 2 || head[0] != 0xFF) break;
    while (head[1] == 0xFF) {  // fill bytes
      const auto more = ReadUpTo(stream, 1);
      if (more.empty()) return;
      head[1] = more[0];
    }
    const std::uint8_t marker = head[1];
    // These markers stand alone; reading a length after them would take the following marker's
    // bytes for one.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (marker == 0xDA || marker == 0xD9) break;  // the image data: metadata comes before it
    const std::vector<std::uint8_t> len = ReadUpTo(stream, 2);
    if (len.size() < 2 || Be16(len.data()) < 2) break;
    // The stored length counts its own two bytes, so a field of 16 leaves 14 bytes of payload.
    // Values below 2 were refused above, which keeps this from wrapping.
    const std::size_t length = Be16(len.data()) - 2u;
    if (marker != 0xE0 && marker != 0xE1 && marker != 0xE2) {
      stream.Seek(static_cast<std::int64_t>(length), Vcl::TSeekOrigin::soCurrent);
      continue;
    }
    const std::vector<std::uint8_t> d = ReadUpTo(stream, length);
    if (d.size() < length) break;
    if (marker == 0xE0 && length >= 12 && std::memcmp(d.data(), "JFIF\0", 5) == 0) {
      // After the 5-byte identifier and 2-byte version come the unit at 7, X at 8 and Y at 10. The
      // last byte used is 11, hence the minimum length of 12.
      const unsigned units = d[7];
      const double x = Be16(d.data() + 8), y = Be16(d.data() + 10);
      const double per_inch = units == 1 ? 1 : units == 2 ? 2.54 : 0;
      if (per_inch > 0 && x > 0 && y > 0) {
        jfif_x = x * per_inch;
        jfif_y = y * per_inch;
      }
    } else if (marker == 0xE1 && length > 6 && std::memcmp(d.data(), "Exif\0\0", 6) == 0) {
      TPictureInfo exif;
      // Offsets in an EXIF block count from its own TIFF header, so the 6-byte identifier must be
      // cut off first.
      ReadIfds(FetchFrom(std::span(d).subspan(6)), exif, false);
      info.Orientation = exif.Orientation;
      if (exif.XDpi > 0 && exif.XDpi <= 1e6 && exif.YDpi > 0 && exif.YDpi <= 1e6) {
        info.XDpi = exif.XDpi;
        info.YDpi = exif.YDpi;
        exif_resolution = true;
      }
    } else if (marker == 0xE2 && length > 14 && std::memcmp(d.data(), "ICC_PROFILE\0", 12) == 0) {
      // A profile larger than one segment is spread over several. The 12-byte identifier and the 2
      // bytes of chunk number and count are dropped, and the parts are joined in file order before
      // the profile is judged.
      icc.insert(icc.end(), d.begin() + 14, d.end());
    }
  }
  // EXIF's resolution wins where both are set, as ImageMagick and libvips read it; JFIF's is kept
  // for a note when it differs.
  if (!exif_resolution) {
    info.XDpi = jfif_x;
    info.YDpi = jfif_y;
  } else if (jfif_x > 0 &&
             (std::abs(jfif_x - info.XDpi) > 0.5 || std::abs(jfif_y - info.YDpi) > 0.5)) {
    info.JfifXDpi = jfif_x;
    info.JfifYDpi = jfif_y;
  }
  if (!icc.empty() && !IsSrgbProfile(icc)) info.ForeignProfile = true;
}

void ReadTiff(Vcl::TStream& stream, TPictureInfo& info) {
  // TIFF offsets count from the start of the picture, which need not be the start of the stream,
  // so start is added on every seek and taken off the size.
  const std::int64_t start = stream.GetPosition();
  const std::int64_t size = stream.GetSize() - start;
  ReadIfds(
      [&](std::uint64_t at, std::uint8_t* out, std::size_t count) {
        if (size <= 0 || at > static_cast<std::uint64_t>(size) ||
            count > static_cast<std::uint64_t>(size) - at) {
          return false;
        }
        // Seeks on each fetch because IFDs and values may lie anywhere in the file; the position
        // left behind is restored by ReadPictureInfo.
        stream.SetPosition(start + static_cast<std::int64_t>(at));
        const std::vector<std::uint8_t> bytes = ReadUpTo(stream, count);
        if (bytes.size() != count) return false;
        std::copy(bytes.begin(), bytes.end(), out);
        return true;
      },
      info, true);
}

void ReadBmp(Vcl::TStream& stream, TPictureInfo& info) {
  // The 14-byte file header plus the info header up to the end of the vertical resolution at 42
  // makes 46 bytes. The info header's own size, at 14, tells whether those fields exist.
  const std::vector<std::uint8_t> h = ReadUpTo(stream, 46);
  if (h.size() < 46 || Le32(h.data() + 14) < 40) return;  // OS/2 headers hold no resolution
  const std::int32_t x = static_cast<std::int32_t>(Le32(h.data() + 38));
  const std::int32_t y = static_cast<std::int32_t>(Le32(h.data() + 42));
  if (x > 0 && y > 0) {
    info.XDpi = x * 0.0254;
    info.YDpi = y * 0.0254;
  }
}

}  // namespace

namespace Detail {

unsigned RequestedPage() { return current_page; }

std::vector<std::uint8_t> ExifOrientationBlock(int orientation) {
  // "II", 42, IFD at 8; one entry: Orientation SHORT 1 = orientation; no next IFD.
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                 0,   1,   0,  0, 0, 0, 0, 0, 0, 0, 0,    0,    0};
  // Byte 18 is the entry's value field: 8 bytes of header, 2 of count, then 8 for tag, type and
  // count. One byte is enough for orientations 1 to 8, and the byte after it stays 0.
  b[18] = static_cast<std::uint8_t>(orientation);
  return b;
}

}  // namespace Detail

// The previous page is kept and put back by the destructor, so scopes can be nested on a thread;
// each must be destroyed on the thread that created it.
TScopedPage::TScopedPage(unsigned page) : outer_(current_page) { current_page = page; }
TScopedPage::~TScopedPage() { current_page = outer_; }

TPictureInfo ReadPictureInfo(Vcl::TStream& stream) {
  TPictureInfo info;
  const std::int64_t start = stream.GetPosition();
  const std::vector<std::uint8_t> head = ReadUpTo(stream, 8);
  // The walkers skip the signature themselves and TIFF offsets are counted from here, so the
  // peeked bytes have to be given back before one is called.
  stream.SetPosition(start);
  static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  try {
    if (head.size() >= 8 && std::equal(std::begin(png), std::end(png), head.begin())) {
      ReadPng(stream, info);
    } else if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
      ReadJpeg(stream, info);
    } else if (head.size() >= 4 &&
               ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
      ReadTiff(stream, info);
    } else if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') {
      ReadBmp(stream, info);
    }
  } catch (const Vcl::Exception&) {
    // A seek past the end of a damaged file: the metadata read so far stands.
  }
  stream.SetPosition(start);
  // One unusable value clears both, so callers see either a full resolution or 0 for none. The
  // test for finite values is needed because NaN would pass every comparison after it.
  if (!(std::isfinite(info.XDpi) && std::isfinite(info.YDpi)) || info.XDpi <= 0 || info.YDpi <= 0 ||
      info.XDpi > 1e6 || info.YDpi > 1e6) {
    info.XDpi = info.YDpi = 0;
  }
  return info;
}

// Patches a BMP whose headers are already in the stream from start on; the write position is put
// back afterwards, so writing can continue. Without a positive resolution the fields stay as they
// were written.
void SetBmpResolution(Vcl::TStream& stream, std::int64_t start, double xDpi, double yDpi) {
  if (xDpi <= 0 || yDpi <= 0) return;
  std::uint8_t ppm[8];
  const auto put = [&](std::uint8_t* p, double dpi) {
    // Pixels per metre, rounded and written little-endian: 300 dpi gives 11811, stored as 23 2E 00
    // 00 in hexadecimal.
    const auto v = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(ppm, xDpi);
  put(ppm + 4, yDpi);
  const std::int64_t end = stream.GetPosition();
  stream.SetPosition(start + 38);
  stream.WriteBuffer(ppm, sizeof ppm);
  stream.SetPosition(end);
}

}  // namespace Tintsep
