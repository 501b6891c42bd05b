#pragma once
// Device-independent bitmaps and pictures.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Streams.h"
#include "vcl/Windows.h"

namespace Vcl {

// The bits per pixel of a bitmap, and how they are laid out.
enum TPixelFormat : int {
  pfDevice = 0,  // the screen's format; stored here as 24 bits per pixel
  pf1bit = 1,
  pf4bit = 2,
  pf8bit = 3,
  pf15bit = 4,  // 5-5-5
  pf16bit = 5,  // 5-6-5
  pf24bit = 6,  // blue, green, red
  pf32bit = 7,  // blue, green, red, unused
  pfCustom = 8  // other bit counts or bit fields, as read from a file
};

// One colour-table entry, in the order a BMP stores it.
struct TRGBQuad {
  // The colour's channels, 0..255; Reserved is 0 in a BMP.
  std::uint8_t Blue = 0;
  std::uint8_t Green = 0;
  std::uint8_t Red = 0;
  std::uint8_t Reserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// Returns the largest number of pixels (width x height) a bitmap may be given by loading a file or
// stream; default 256 Mpx. Thread-safe.
std::uint64_t GetGraphicPixelLimit();
// Sets that limit, e.g. from a command-line option. Thread-safe.
void SetGraphicPixelLimit(std::uint64_t pixels);

// A bitmap held as a device-independent bitmap: rows bottom-up, each padded to 4 bytes, a colour
// table for 1-, 4- and 8-bit formats. A new bitmap is 0 x 0 in pfDevice. Pixels a resize adds are
// 0 (black, or colour-table entry 0). Large pixel blocks are mapped fresh from the system, so
// sizing an empty bitmap neither copies nor clears memory. Not thread-safe: one thread at a time.
class TBitmap : public TPersistent {
 public:
  VCL_DECLARE_CLASS();

  TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  ~TBitmap() override;  // tells every free-notification holder first

  // Returns the pixel format; a new bitmap's is pfDevice.
  TPixelFormat GetPixelFormat() const;
  // Converts the pixels to the format, keeping the picture (through the colour table or bit
  // fields; channels under 8 bits widen by repeating their bits). To 15/16 bits the channels keep
  // their top bits; to 1, 4 or 8 bits each colour goes to the nearest entry (least squared RGB
  // distance) of a standard table that becomes the bitmap's: black and white; the 16 VGA colours
  // (000000 800000 008000 808000 000080 800080 008080 808080 C0C0C0 FF0000 00FF00 FFFF00 0000FF
  // FF00FF 00FFFF FFFFFF); a 6 x 6 x 6 cube (index 36 r + 6 g + b, levels 0, 51, ..., 255) and 40
  // greys round(255 k / 41), k = 1..40. From fewer to more palette bits the indices and colour
  // table are kept (padded with black). pfDevice and pf24bit share their rows (no copy).
  // Raises EInvalidGraphicOperation for pfCustom, which only a file can give.
  void SetPixelFormat(TPixelFormat format);

  // Return the size in pixels.
  std::int32_t GetWidth() const;
  std::int32_t GetHeight() const;
  // Change one dimension, keeping the pixels that overlap (counted from the top-left corner);
  // a negative size raises EInvalidGraphicOperation, a lack of memory EOutOfResources.
  void SetWidth(std::int32_t width);
  void SetHeight(std::int32_t height);
  // Changes both at once, the same way, with one reallocation.
  void SetSize(std::int32_t width, std::int32_t height);
  // Changes the size as SetSize does, but leaves big pixel blocks to be faulted in as their rows
  // are written rather than at once: for a reader that fills the rows from a file, which may hold
  // far less than its header claims.
  void SetSizeForReader(std::int32_t width, std::int32_t height);
  // Makes the bitmap width x height pixels in pf24bit held in an empty open file (a POSIX
  // descriptor) as SaveToStream would write them: the file is allocated on the disk to its whole
  // size, given the header, and mapped, so that the rows are the file's own bytes and need no
  // memory of their own. Returns 0, or the system's error number with the bitmap as it was and the
  // file empty: ENOSPC when the disk cannot hold the file; others where it cannot be done here,
  // and SaveToStream writes the same bytes instead. The file stays mapped until the pixels are
  // replaced (a resize, another format, a load) or the bitmap is destroyed.
  int SetSizeInFile(int file, std::int32_t width, std::int32_t height);

  // Returns the address of row i, 0 at the top; raises EInvalidGraphicOperation "Scan line index
  // out of range" outside 0 <= i < height.
  std::uint8_t* GetScanline(std::int32_t i);
  const std::uint8_t* GetScanline(std::int32_t i) const;
  // Returns bytes from one row to the next in memory (padded to 4). NOTE: not width x bytes/pixel.
  std::size_t GetBytesPerRow() const;
  // Returns bits per pixel of the stored rows (1, 4, 8, 16, 24, 32).
  int GetBitsPerPixel() const;

  // The colour table: 2, 16 or 256 entries for pf1bit, pf4bit, pf8bit; empty otherwise.
  std::span<const TRGBQuad> GetPalette() const;
  // Replaces the colour table (at most 2^bits entries, the rest black); pixels keep their indices.
  // Raises EInvalidGraphicOperation for a format without a table or too many entries.
  void SetPalette(std::span<const TRGBQuad> entries);

  bool Empty() const;  // width or height 0

  // Makes this bitmap a copy of source: size, format, colour table and pixels.
  void Assign(const TBitmap& source);

  // Windows BMP from the stream's position: OS/2 core and v2, 40/52/56-byte, V4, V5 headers;
  // 1/2/4/8-bit (2-bit becomes pf4bit), RLE4/RLE8, 16/32-bit bit fields (5-5-5 gives pf15bit,
  // 5-6-5 pf16bit, 8-8-8 pf32bit, others pfCustom), 24-bit; top-down or bottom-up. A bad stream
  // raises EInvalidGraphic naming the field, a picture over GetGraphicPixelLimit EOutOfResources;
  // either way the bitmap is left as it was.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& path);
  // Reads a module's bitmap resource (RT_BITMAP: a BMP without its 14-byte file header); raises
  // EResNotFound when the module has none of that name, EInvalidGraphic naming the module and
  // the resource for bad data.
  void LoadFromResourceName(HMODULE module, const std::string& name);
  // Writes a BITMAPINFOHEADER BMP, bottom-up, uncompressed, in the bitmap's own format (pf16bit
  // and pfCustom with bit fields); raises EInvalidGraphicOperation for an empty bitmap.
  // SaveToFile removes the file again when writing fails.
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& path) const;

  // Streams the pixels with a form as Data: a 4-byte size, then the BMP file SaveToStream
  // writes; reading raises EReadError for a size that does not match and EInvalidGraphic for a
  // bad BMP, leaving the bitmap as it was.
  void DefineProperties(TFiler& filer) override;

  // Free notification: the callback runs when this bitmap is destroyed, before anything is freed;
  // it may remove itself or others. Returns a token for RemoveFreeNotification.
  std::uint64_t AddFreeNotification(std::function<void(TBitmap*)> callback);
  void RemoveFreeNotification(std::uint64_t token);

 private:
  void Resize(std::int32_t width, std::int32_t height, bool populate);

  friend struct TBitmapAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads the size a BMP file's headers give from its first bytes (26 or more), height made
// positive, without checking the rest; false when head is no BMP or a side is over 2^31.
bool ReadBmpSize(std::span<const std::uint8_t> head, std::uint32_t& width, std::uint32_t& height);

// A file format that TPicture can read: known by its signature, not by the file's name.
struct TPictureFormat {
  std::string Name;       // e.g. "PNG"
  std::string Extension;  // e.g. "png", for SaveToFile's choice of writer
  // True when the first bytes of a stream (as many as were available) are this format's.
  std::function<bool(std::span<const std::uint8_t> head)> Matches;
  // Reads the whole stream (positioned at its start) into the bitmap; raises EInvalidGraphic.
  std::function<void(TStream& stream, TBitmap& bitmap)> Load;
  // Writes the bitmap; may be empty for formats that are only read.
  std::function<void(const TBitmap& bitmap, TStream& stream)> Save;
};

// A picture; here always held as a bitmap.
class TPicture : public TPersistent {
 public:
  VCL_DECLARE_CLASS();

  TPicture();
  ~TPicture() override;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // Returns the picture's bitmap, created empty on first use; the same object until replaced.
  TBitmap* GetBitmap();
  // Replaces the picture by a copy of the bitmap (null empties it); GetBitmap's object stays.
  void SetBitmap(const TBitmap* bitmap);
  std::int32_t GetWidth() const;
  std::int32_t GetHeight() const;

  // Reads a file of any registered format (BMP is always registered), chosen by its signature;
  // raises EFOpenError, or EInvalidGraphic "FILE: Unknown picture file format" and the like.
  void LoadFromFile(const std::string& path);
  void LoadFromStream(TStream& stream);
  // Writes the format registered for the file's extension (BMP when none is); removes the file
  // again when writing fails.
  void SaveToFile(const std::string& path) const;

  // Streams the picture with a form as Data: its graphic's class name (a length byte and the
  // name: TBitmap), then the bitmap's Data; nothing for an empty picture.
  void DefineProperties(TFiler& filer) override;

  // Called whenever the picture is replaced or loaded.
  std::function<void(TPicture*)> OnChange;

  // Adds a file format, thread-safe; a format of the same name is replaced.
  static void RegisterFileFormat(TPictureFormat format);
  // Removes a format by name; NOTE: BMP cannot be removed.
  static void UnregisterFileFormat(const std::string& name);
  // Returns a snapshot of the registered formats, BMP first.
  static std::vector<TPictureFormat> GetFileFormats();

 private:
  std::unique_ptr<TBitmap> bitmap_;
};

// A colour: 0x00BBGGRR, or a system colour (0x80000000 | COLOR_ index), or clNone / clDefault.
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
// The colours forms name, as the host names them.
inline constexpr TIdentEntry kColorIdents[] = {
    {0x000000, "clBlack"},
    {0x000080, "clMaroon"},
    {0x008000, "clGreen"},
    {0x008080, "clOlive"},
    {0x800000, "clNavy"},
    {0x800080, "clPurple"},
    {0x808000, "clTeal"},
    {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"},
    {0x0000FF, "clRed"},
    {0x00FF00, "clLime"},
    {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},
    {0xFF00FF, "clFuchsia"},
    {0xFFFF00, "clAqua"},
    {0xFFFFFF, "clWhite"},
    {0x1FFFFFFF, "clNone"},
    {0x20000000, "clDefault"},
    // System colours: 0x80000000 | the Win32 COLOR_ index, as signed 32-bit values.
    {INT32_MIN + 0, "clScrollBar"},
    {INT32_MIN + 1, "clBackground"},
    {INT32_MIN + 2, "clActiveCaption"},
    {INT32_MIN + 3, "clInactiveCaption"},
    {INT32_MIN + 4, "clMenu"},
    {INT32_MIN + 5, "clWindow"},
    {INT32_MIN + 6, "clWindowFrame"},
    {INT32_MIN + 7, "clMenuText"},
    {INT32_MIN + 8, "clWindowText"},
    {INT32_MIN + 9, "clCaptionText"},
    {INT32_MIN + 10, "clActiveBorder"},
    {INT32_MIN + 11, "clInactiveBorder"},
    {INT32_MIN + 12, "clAppWorkSpace"},
    {INT32_MIN + 13, "clHighlight"},
    {INT32_MIN + 14, "clHighlightText"},
    {INT32_MIN + 15, "clBtnFace"},
    {INT32_MIN + 16, "clBtnShadow"},
    {INT32_MIN + 17, "clGrayText"},
    {INT32_MIN + 18, "clBtnText"},
    {INT32_MIN + 19, "clInactiveCaptionText"},
    {INT32_MIN + 20, "clBtnHighlight"},
    {INT32_MIN + 21, "cl3DDkShadow"},
    {INT32_MIN + 22, "cl3DLight"},
    {INT32_MIN + 23, "clInfoText"},
    {INT32_MIN + 24, "clInfoBk"},
};

// Character sets of a font (the Win32 values), by the names forms give them.
constexpr std::int64_t DEFAULT_CHARSET = 1;
inline constexpr TIdentEntry kCharsetIdents[] = {
    {0, "ANSI_CHARSET"},      {1, "DEFAULT_CHARSET"},    {2, "SYMBOL_CHARSET"},
    {77, "MAC_CHARSET"},      {128, "SHIFTJIS_CHARSET"}, {129, "HANGEUL_CHARSET"},
    {130, "JOHAB_CHARSET"},   {134, "GB2312_CHARSET"},   {136, "CHINESEBIG5_CHARSET"},
    {161, "GREEK_CHARSET"},   {162, "TURKISH_CHARSET"},  {163, "VIETNAMESE_CHARSET"},
    {177, "HEBREW_CHARSET"},  {178, "ARABIC_CHARSET"},   {186, "BALTIC_CHARSET"},
    {204, "RUSSIAN_CHARSET"}, {222, "THAI_CHARSET"},     {238, "EASTEUROPE_CHARSET"},
    {255, "OEM_CHARSET"}};

// Whether a font's characters are all as wide; kept and streamed.
enum TFontPitch : int { fpDefault = 0, fpVariable, fpFixed };
// Font styles, as bits of a TFontStyles set.
enum TFontStyle : int { fsBold = 0, fsItalic, fsUnderline, fsStrikeOut };
// A set of TFontStyle: bit i for the style of value i.
using TFontStyles = std::uint8_t;

// The font a form or control draws its text in. The stand-in draws no text; the font is kept and
// streamed. Starts as the host's default: 8-point MS Sans Serif (height -11), clWindowText.
class TFont : public TPersistent {
 public:
  VCL_DECLARE_CLASS();

  // Charset, one of the values kCharsetIdents names (DEFAULT_CHARSET, ...), and the text's Color.
  std::int32_t GetCharset() const { return FCharset; }
  void SetCharset(std::int32_t value) { FCharset = value; }
  TColor GetColor() const { return FColor; }
  void SetColor(TColor value) { FColor = value; }
  // Negative: the height of the characters in pixels; positive: of the cell.
  std::int32_t GetHeight() const { return FHeight; }
  void SetHeight(std::int32_t value) { FHeight = value; }
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  TFontPitch GetPitch() const { return FPitch; }
  void SetPitch(TFontPitch value) { FPitch = value; }
  TFontStyles GetStyle() const { return FStyle; }
  void SetStyle(TFontStyles value) { FStyle = value; }

  // Makes this font a copy of source.
  void Assign(const TFont& source);

 private:
  std::int32_t FCharset = 1;
  TColor FColor = clWindowText;
  std::int32_t FHeight = -11;
  std::string FName = "MS Sans Serif";
  TFontPitch FPitch = fpDefault;
  TFontStyles FStyle = 0;
};

}  // namespace Vcl
