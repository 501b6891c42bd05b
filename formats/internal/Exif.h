#pragma once
// Inside formats/ only: the TIFF structure that TIFF files and EXIF blocks (in PNG eXIf and JPEG
// APP1) share, read by hand and bounded, for what a picture says besides its pixels; and the
// EXIF block the PNG writer records.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Formats.h"
#include "internal/ByteCursor.h"

namespace Tintsep::Detail {

// Reads a TIFF structure's IFDs through fetch(offset, count), which returns the count bytes at
// offset, or fewer past the end.
class TIfdReader {
 public:
  using TFetch = std::function<std::vector<std::uint8_t>(std::uint64_t at, std::size_t count)>;

  // One IFD entry: its value field lies at Value in Block, the IFD's entries as read.
  struct TEntry {
    unsigned Tag = 0;
    unsigned Type = 0;
    std::uint64_t Count = 0;
    const Vcl::TByteCursor* Block = nullptr;
    std::size_t Value = 0;
  };

  explicit TIfdReader(TFetch fetch);
  bool Ok() const { return ok_; }
  std::uint64_t First() const { return first_; }

  // Calls visit(entry) for each entry of the IFD at offset; returns the next IFD's offset (0 at
  // the end or on damage); valid tells whether the IFD could be read.
  std::uint64_t Walk(std::uint64_t at, const std::function<void(const TEntry&)>& visit,
                     bool* valid = nullptr) const;

  // Returns the value of a SHORT, LONG or LONG8 entry whose value sits in the entry, else 0.
  std::uint64_t Integer(const TEntry& e) const;
  // Returns the value of a RATIONAL entry, 0 when it is none or cannot be read.
  double Rational(const TEntry& e) const;
  // Returns the bytes of an UNDEFINED or BYTE entry (an ICC profile), up to 16 MiB; empty when
  // they cannot be read.
  std::vector<std::uint8_t> Bytes(const TEntry& e) const;
  // Returns where the entry's values lie when they do not fit in it.
  std::uint64_t Offset(const TEntry& e) const;
  // Returns whether the entry's values lie outside it and run past the end of the structure.
  bool PastEnd(const TEntry& e) const;

 private:
  TFetch fetch_;
  Vcl::TByteOrder order_ = Vcl::TByteOrder::Little;
  bool big_ = false;
  bool ok_ = false;
  std::uint64_t first_ = 0;
};

// Returns a fetch over bytes in memory, which must outlive it.
TIfdReader::TFetch FetchFrom(std::span<const std::uint8_t> bytes);

// Reads the resolution, the orientation and whether the colour profile is foreign from the first
// IFD of a TIFF structure into info; what cannot be read keeps its default.
void ReadFirstIfd(const TIfdReader& reader, TPictureInfo& info);

// Returns the number of IFDs in the chain, at least 1, at most 65535; a loop or damage ends it.
unsigned CountIfds(const TIfdReader& reader);

// Returns the orientation and resolution of an EXIF block (a TIFF structure in memory).
TPictureInfo ReadExif(std::span<const std::uint8_t> block);

// Returns a minimal EXIF block (a little-endian TIFF structure with one IFD holding Orientation),
// as PNG's eXIf chunk holds it.
std::vector<std::uint8_t> ExifOrientationBlock(int orientation);

}  // namespace Tintsep::Detail
