#pragma once
// Picture file formats for tintsep: PNG, JPEG, TIFF, GIF and WebP readers registered with
// TPicture, and the writers for plates, CMYK TIFFs and preview sheets.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/Streams.h"

namespace Tintsep {

// Receives one line about something a reader did to a picture, without the file's name, e.g.
// "transparency laid on white paper" or "16-bit channels reduced to 8 bits".
using TNoteHandler = std::function<void(const std::string& note)>;

// Sends the notes of every picture loaded on this thread to a handler while it lives, so that
// pictures loaded on many threads at once report to their own caller; scopes nest, the innermost
// one wins. Each note is given at most once per load.
// NOTE: a load on a thread without a scope reports to the handler given to
// RegisterPictureFormats, which cannot tell which file a note belongs to.
class TScopedNotes {
 public:
  // Sends this thread's notes to handler until the scope ends, then to the scope outside it.
  explicit TScopedNotes(TNoteHandler handler);
  ~TScopedNotes();
  TScopedNotes(const TScopedNotes&) = delete;
  TScopedNotes& operator=(const TScopedNotes&) = delete;

 private:
  TNoteHandler handler_;
  TNoteHandler* outer_;
};

// Registers the PNG, JPEG, TIFF, GIF and WebP readers (and, for TPicture::SaveToFile, the PNG
// writer of 24-bit bitmaps) with TPicture, known by their signatures; fallback receives the notes
// of loads outside any TScopedNotes (may be empty). Thread-safe; calling it again replaces them.
//
// Every reader gives a bitmap whose pixel format tells the truth about the file: palette images
// keep their colour table (pf1bit, pf4bit, pf8bit; a 2-bit palette becomes pf4bit), grey images
// become pf8bit with a grey table, colour images pf24bit. Transparency is laid on white paper and
// 16-bit channels are rounded to 8 bits (v * 255 / 65535), each with a note. The first frame of a
// GIF or an animated WebP is read, laid on its logical screen (what it leaves uncovered is
// transparent: white paper, and a GIF's colour table gains a white entry, or the bitmap becomes
// pf24bit when the table is full), with a note of the number of frames. CMYK and other
// non-RGB files are refused with EInvalidGraphic. The picture's size is checked against
// Vcl::GetGraphicPixelLimit() from the header, before the pixels are allocated
// (EOutOfResources). A damaged or truncated file raises EInvalidGraphic; no partial picture. A
// TIFF tag outside the pixels whose values lie past the end of the file is ignored with a note.
// Messages do not carry the file's name: TPicture::LoadFromFile adds it.
// Rows are decoded straight into the bitmap, with no second copy of the picture. NOTE: except for
// an interlaced PNG whose rows must be converted (alpha, 16 bits, 2-bit palette), and a planar or
// tiled TIFF whose strips or tiles are large: those go through a buffer of that size; and a WebP
// with alpha or an animation's frame, decoded whole to 32 bits beside the bitmap (libwebp holds the
// whole file, and a lossless picture in 32 bits, besides).
void RegisterPictureFormats(TNoteHandler fallback = {});

// What a picture file's header promises, read without decoding its pixels.
struct TPictureHeader {
  // The picture's size in pixels.
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint64_t ReaderBytes = 0;  // the most the reader needs beyond the bitmap, in bytes
};

// Reads the header of a PNG, JPEG, TIFF, GIF or WebP picture from stream (at its start), for sizing
// memory before the pixels are read; returns false when the stream is none of them or its header
// cannot be read, which loading it then explains. Leaves the stream's position anywhere.
bool ReadPictureHeader(Vcl::TStream& stream, TPictureHeader& header);

// ---- What a file says besides its pixels ----------------------------------------------------

// The facts of a picture file that its pixels do not hold.
struct TPictureInfo {
  double XDpi = 0;  // resolution in pixels per inch; 0 when the file gives none
  // The vertical resolution, as XDpi.
  double YDpi = 0;
  int Orientation = 1;          // EXIF orientation, 1 (upright) to 8
  bool ForeignProfile = false;  // it carries an ICC profile that is not sRGB
  std::optional<double> Gamma;  // the display gamma a PNG gAMA gives, when there is no sRGB chunk
  // The embedded ICC profile (PNG iCCP inflated, JPEG APP2 segments joined by their numbers, TIFF
  // tag 34675, WebP ICCP), as
  // far as it could be read; empty when there is none.
  std::vector<std::uint8_t> Profile;
  // What makes the embedded profile unreadable (a PNG iCCP that does not inflate, JPEG segments
  // numbered wrongly, a WebP ICCP cut short, a TIFF's profile past the end of the file), Profile
  // then empty; "" when it can be read or there is none.
  std::string ProfileDamage;
  // PNG cHRM's white point and primaries (white x, y, red x, y, green x, y, blue x, y), kept
  // beside Gamma when there is no sRGB chunk and no profile.
  std::optional<std::array<double, 8>> Chromaticities;
  bool Srgb = false;    // a PNG sRGB chunk or an EXIF colour space says the colours are sRGB
  unsigned Pages = 1;   // pictures in the file (the pages of a TIFF)
  double JfifXDpi = 0;  // JPEG: JFIF's density, set only when EXIF's, used, differs
  double JfifYDpi = 0;
};

// Reads the resolution (PNG pHYs, JPEG JFIF or EXIF, TIFF resolution tags, BMP pixels per metre,
// WebP EXIF), the EXIF orientation (PNG eXIf, JPEG EXIF, TIFF Orientation, WebP EXIF), the colour
// profile (WebP ICCP as the others) or gamma and
// the number of pages of the picture from the stream's position, which is restored. Damaged or
// missing metadata gives the defaults; only the stream's own failures are raised.
TPictureInfo ReadPictureInfo(Vcl::TStream& stream);

// Makes the TIFF reader load page (0 = the first) of the files loaded on this thread while it
// lives; a file without that page raises EInvalidGraphic. Scopes nest.
class TScopedPage {
 public:
  // Loads page of this thread's files until the scope ends, then the page of the scope outside.
  explicit TScopedPage(unsigned page);
  ~TScopedPage();
  TScopedPage(const TScopedPage&) = delete;
  TScopedPage& operator=(const TScopedPage&) = delete;

 private:
  unsigned outer_;
};

// What the writers record besides the pixels, where the format can hold it.
struct TWriteInfo {
  double XDpi = 0;  // pixels per inch; 0: none recorded
  // The vertical resolution, as XDpi.
  double YDpi = 0;
  int Orientation = 1;  // EXIF orientation: PNG eXIf, TIFF Orientation; 1 is written as upright
  // The ICC profile the CMYK TIFF records (tag 34675); the plate writers record none.
  std::vector<std::uint8_t> Profile;
};

// ---- Writers ------------------------------------------------------------------------------------
// Every writer raises on any failure of the stream (Vcl::EWriteError from WriteBuffer, or the
// stream's own exception) and never reports success for a short file; the stream must be flushed
// and closed by its owner, which must check that too. Each records info's resolution (PNG pHYs,
// TIFF resolution tags) and orientation (PNG eXIf, TIFF Orientation).

// For a plate writer given plates that are still being made: waits until rows [0, rows) are
// (true) or never will be (false, on which the writer raises EInvalidGraphicOperation). A writer
// asks for a band's rows before it compresses the band, from several threads at once; an empty
// one: the plates are made.
using TRowsReady = std::function<bool(std::uint32_t rows)>;

// Writes a plate (a pf24bit bitmap whose three bytes per pixel are equal: the ink amount) as an
// 8-bit greyscale PNG, compressing on up to threads threads (1: only the calling thread).
void WritePlatePng(const Vcl::TBitmap& plate, Vcl::TStream& stream, int threads = 1,
                   const TWriteInfo& info = {}, const TRowsReady& ready = {});

// Writes four plates as four 8-bit greyscale PNGs at once, sharing up to threads threads between
// them; every stream is written in full unless something fails, and the first failure is raised
// after all work has stopped.
void WritePlatesPng(const std::array<const Vcl::TBitmap*, 4>& plates,
                    const std::array<Vcl::TStream*, 4>& streams, int threads,
                    const TWriteInfo& info = {}, const TRowsReady& ready = {});

// Writes a pf24bit bitmap as an 8-bit RGB PNG (for the preview sheet).
void WriteRgbPng(const Vcl::TBitmap& bitmap, Vcl::TStream& stream, int threads = 1,
                 const TWriteInfo& info = {});

// Writes a plate as an 8-bit greyscale TIFF (min-is-black, Deflate with the horizontal
// predictor), compressing strips on up to threads threads. NOTE: TIFF needs a stream that can
// seek back.
void WritePlateTiff(const Vcl::TBitmap& plate, Vcl::TStream& stream, int threads = 1,
                    const TWriteInfo& info = {}, const TRowsReady& ready = {});

// Writes the four plates (C, M, Y, K, all of one size) as one TIFF with four 8-bit channels:
// Photometric separated, InkSet CMYK, contiguous, Deflate with the horizontal predictor;
// compresses strips on up to threads threads.
void WriteCmykTiff(const std::array<const Vcl::TBitmap*, 4>& plates, Vcl::TStream& stream,
                   int threads = 1, const TWriteInfo& info = {});

// Sets the pixels per metre of a BMP that TBitmap::SaveToStream wrote (a BITMAPINFOHEADER) from
// start in the stream, and goes back to where the stream was; nothing when a resolution is 0.
// BMP has no orientation field.
void SetBmpResolution(Vcl::TStream& stream, std::int64_t start, double xDpi, double yDpi);

// Why ReadRegularFile refused a file.
enum class TFileRefusal { Folder, NotRegular, Missing, TooBig, Unreadable };
// Told why a file was refused (error: errno where the system gave one); raises the caller's
// error.
using TFileRefused = std::function<void(TFileRefusal why, int error)>;

// Returns the bytes of a regular file of at most limit bytes. A FIFO or a device is refused
// without being waited on, and nothing grows beyond the limit, whatever the file's size claims
// (files in /proc say 0); refused raises the caller's error for each refusal.
std::vector<std::uint8_t> ReadRegularFile(const std::string& path, std::uint64_t limit,
                                          const TFileRefused& refused);

}  // namespace Tintsep
