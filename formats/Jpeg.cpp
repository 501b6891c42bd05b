// JPEG: reading through libjpeg-turbo, straight into the bitmap's rows; and the metadata, from
// the markers read by hand.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "Formats.h"
#include "internal/ByteCursor.h"
#include "internal/ChannelReaders.h"
#include "internal/Codec.h"
#include "internal/Exif.h"
#include "internal/Support.h"
#include "vcl/SysUtils.h"

namespace Tintsep::Detail {

namespace {

// The library's error manager, extended with the place to jump back to and the message; the
// library is C, so errors leave it by longjmp and become exceptions on this side.
struct TErrorManager {
  jpeg_error_mgr Base;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
  bool Truncated;
  bool BadIcc;  // jpeg_read_icc_profile found the ICC_PROFILE segments numbered wrongly
};

void ErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<TErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->Message);
  std::longjmp(errors->Jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  // Warnings that mean damaged image data are errors here: the picture would be partly grey.
  if (level < 0) {
    switch (cinfo->err->msg_code) {
      case JWRN_BOGUS_ICC:
        reinterpret_cast<TErrorManager*>(cinfo->err)->BadIcc = true;
        break;
      case JWRN_HIT_MARKER:
      case JWRN_JPEG_EOF:
      case JWRN_MUST_RESYNC:
      case JWRN_NOT_SEQUENTIAL:
      case JWRN_HUFF_BAD_CODE:
      case JWRN_BOGUS_PROGRESSION:
        ErrorExit(cinfo);
      default:
        break;
    }
  }
}

void OutputMessage(j_common_ptr) {}

// The source: the stream through a buffered reader; the end of the stream is an error, since
// libjpeg's own answer to it (a made-up end marker) gives a partial picture.
struct TSource {
  jpeg_source_mgr Base;
  TBufferedReader* Reader;
  TErrorManager* Errors;
};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<TSource*>(cinfo->src);
  const auto [data, size] = source->Reader->Next();
  if (size == 0) {
    source->Errors->Truncated = true;
    std::longjmp(source->Errors->Jump, 1);
  }
  source->Base.next_input_byte = data;
  source->Base.bytes_in_buffer = size;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  auto* source = reinterpret_cast<TSource*>(cinfo->src);
  while (count > 0) {
    if (source->Base.bytes_in_buffer == 0) FillInputBuffer(cinfo);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(count), source->Base.bytes_in_buffer);
    source->Base.next_input_byte += n;
    source->Base.bytes_in_buffer -= n;
    count -= static_cast<long>(n);
  }
}

void TermSource(j_decompress_ptr) {}

// Describes the outcome of the part that runs under setjmp; no C++ object with a destructor may
// live there.
enum class TOutcome { Done, Failed, Cmyk, TooLarge, Empty };

struct TJob {
  jpeg_decompress_struct Info;
  TErrorManager Errors;
  TSource Source;
  Vcl::TBitmap* Bitmap;
  TChannelImage* Channels;  // instead of Bitmap, for a CMYK file
  bool Grey;
};

// Reads the header; sets what the caller needs to size the bitmap.
TOutcome ReadHeader(TJob& job) {
  if (setjmp(job.Errors.Jump)) return TOutcome::Failed;
  jpeg_read_header(&job.Info, TRUE);
  if (job.Info.jpeg_color_space == JCS_CMYK || job.Info.jpeg_color_space == JCS_YCCK) {
    return TOutcome::Cmyk;
  }
  job.Grey = job.Info.jpeg_color_space == JCS_GRAYSCALE;
  job.Info.out_color_space = job.Grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  job.Info.dct_method = JDCT_ISLOW;
  return TOutcome::Done;
}

TOutcome ReadPixels(TJob& job) {
  if (setjmp(job.Errors.Jump)) return TOutcome::Failed;
  jpeg_start_decompress(&job.Info);
  while (job.Info.output_scanline < job.Info.output_height) {
    JSAMPROW rows[16];
    const JDIMENSION first = job.Info.output_scanline;
    const JDIMENSION n = std::min<JDIMENSION>(16, job.Info.output_height - first);
    for (JDIMENSION i = 0; i < n; ++i) {
      rows[i] = job.Channels ? job.Channels->Row(first + i)
                             : job.Bitmap->GetScanline(static_cast<std::int32_t>(first + i));
    }
    jpeg_read_scanlines(&job.Info, rows, n);
  }
  jpeg_finish_decompress(&job.Info);
  return TOutcome::Done;
}

[[noreturn]] void Fail(const TJob& job, const TBufferedReader& reader) {
  reader.RaiseStreamError();
  if (job.Errors.Truncated) throw Vcl::EInvalidGraphic("JPEG: the file is truncated");
  throw Vcl::EInvalidGraphic(std::string("JPEG: ") + job.Errors.Message);
}

// A decompressor reading from reader; destroyed with the job.
struct TDecompressor {
  std::unique_ptr<TJob> Job = std::make_unique<TJob>();
  explicit TDecompressor(TBufferedReader& reader) {
    std::memset(Job.get(), 0, sizeof(TJob));
    Job->Info.err = jpeg_std_error(&Job->Errors.Base);
    Job->Errors.Base.error_exit = ErrorExit;
    Job->Errors.Base.emit_message = EmitMessage;
    Job->Errors.Base.output_message = OutputMessage;
    jpeg_create_decompress(&Job->Info);
    Job->Source.Base.init_source = InitSource;
    Job->Source.Base.fill_input_buffer = FillInputBuffer;
    Job->Source.Base.skip_input_data = SkipInputData;
    Job->Source.Base.resync_to_restart = jpeg_resync_to_restart;
    Job->Source.Base.term_source = TermSource;
    Job->Source.Reader = &reader;
    Job->Source.Errors = &Job->Errors;
    Job->Info.src = &Job->Source.Base;
  }
  ~TDecompressor() { jpeg_destroy_decompress(&Job->Info); }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;
};

// The most pixels a byte of a JPEG file is taken to hold when its bitmap is made whole before the
// decode: a file claiming more pixels than that is given memory only as its rows are decoded, so
// that it costs what it holds. A photograph holds fewer than 10 pixels a byte.
constexpr std::uint64_t kMostPixelsPerByte = 64;

void LoadJpegInto(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  TBufferedReader reader(stream);
  TDecompressor decompressor(reader);
  TJob* job = decompressor.Job.get();
  job->Bitmap = &bitmap;

  switch (ReadHeader(*job)) {
    case TOutcome::Done:
      break;
    case TOutcome::Cmyk:
      throw Vcl::EInvalidGraphic("JPEG: CMYK JPEG is not supported (already separated?)");
    default:
      Fail(*job, reader);
  }
  CheckPictureSize("JPEG", job->Info.image_width, job->Info.image_height);
  bitmap.SetPixelFormat(job->Grey ? Vcl::pf8bit : Vcl::pf24bit);
  const auto width = static_cast<std::int32_t>(job->Info.image_width);
  const auto height = static_cast<std::int32_t>(job->Info.image_height);
  const std::int64_t bytes = stream.GetSize();
  if (bytes > 0 && std::uint64_t{job->Info.image_width} * job->Info.image_height <=
                       static_cast<std::uint64_t>(bytes) * kMostPixelsPerByte) {
    // Faulted in at once on several threads, rather than page by page as the rows are decoded.
    bitmap.SetSize(width, height);
  } else {
    bitmap.SetSizeForReader(width, height);
  }
  if (job->Grey) bitmap.SetPalette(GreyTable());
  if (ReadPixels(*job) != TOutcome::Done) Fail(*job, reader);
}

void LoadJpeg(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  try {
    LoadJpegInto(stream, bitmap);
  } catch (...) {
    bitmap.SetSize(0, 0);
    throw;
  }
}

}  // namespace

bool ReadJpegChannels(Vcl::TStream& stream, TChannelImage& image) {
  TBufferedReader reader(stream);
  TDecompressor decompressor(reader);
  TJob* job = decompressor.Job.get();
  switch (ReadHeader(*job)) {
    case TOutcome::Done:
      return false;
    case TOutcome::Cmyk:
      break;
    default:
      Fail(*job, reader);
  }
  CheckPictureSize("JPEG", job->Info.image_width, job->Info.image_height);
  // libjpeg turns YCCK into CMYK.
  job->Info.out_color_space = JCS_CMYK;
  job->Info.dct_method = JDCT_ISLOW;
  image.SetSize(job->Info.image_width, job->Info.image_height, 4, 8);
  job->Channels = &image;
  if (ReadPixels(*job) != TOutcome::Done) {
    image = {};
    Fail(*job, reader);
  }
  // Photoshop, and every program that follows it, stores the complements of the ink amounts. A
  // file without its Adobe marker is read the same way, as ImageMagick, GraphicsMagick, libvips
  // and Pillow read it: nothing in the file says which way it is meant.
  for (std::uint8_t& v : image.Samples) v = static_cast<std::uint8_t>(255 - v);
  if (!job->Info.saw_Adobe_marker) {
    Note("CMYK JPEG without an Adobe marker: its samples taken as inverted, as Adobe's are");
  }
  return true;
}

bool ReadJpegHeader(Vcl::TStream& stream, TPictureHeader& header) {
  TBufferedReader reader(stream, /*block=*/4096);
  TDecompressor decompressor(reader);
  TJob& job = *decompressor.Job;
  if (const TOutcome outcome = ReadHeader(job);
      outcome != TOutcome::Done && outcome != TOutcome::Cmyk) {
    return false;
  }
  const jpeg_decompress_struct& info = job.Info;
  header.Width = info.image_width;
  header.Height = info.image_height;
  const std::uint64_t pixels = std::uint64_t{info.image_width} * info.image_height;
  int max_h = 1, max_v = 1;
  for (int c = 0; c < info.num_components; ++c) {
    max_h = std::max(max_h, info.comp_info[c].h_samp_factor);
    max_v = std::max(max_v, info.comp_info[c].v_samp_factor);
  }
  // A progressive file keeps every coefficient (2 bytes each, one per sample) until the end;
  // otherwise a few rows of blocks are held, plus what upsampling needs.
  std::uint64_t samples = 0;
  for (int c = 0; c < info.num_components; ++c) {
    samples +=
        pixels *
        static_cast<unsigned>(info.comp_info[c].h_samp_factor * info.comp_info[c].v_samp_factor) /
        static_cast<unsigned>(max_h * max_v);
  }
  header.ReaderBytes =
      (jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info)) ? 2 * samples : 0) +
      std::uint64_t{info.image_width} * 3 * 16 * 4;
  return true;
}

namespace {

// Joins the ICC_PROFILE segments by their sequence numbers, as libjpeg does; what reads them
// must not live under setjmp.
TOutcome JoinIcc(TJob& job, JOCTET*& icc, unsigned& length) {
  if (setjmp(job.Errors.Jump)) return TOutcome::Failed;
  jpeg_save_markers(&job.Info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&job.Info, TRUE);
  return jpeg_read_icc_profile(&job.Info, &icc, &length) ? TOutcome::Done : TOutcome::Empty;
}

// Reads the colour profile of the JPEG from the stream's position into info: the ICC_PROFILE
// segments in the order of their numbers, whatever order they are stored in; a number missing,
// repeated or beyond their count makes the profile damaged.
void ReadIccProfile(Vcl::TStream& stream, TPictureInfo& info) {
  TBufferedReader reader(stream, /*block=*/4096);
  TDecompressor decompressor(reader);
  TJob& job = *decompressor.Job;
  JOCTET* icc = nullptr;
  unsigned length = 0;
  const TOutcome outcome = JoinIcc(job, icc, length);
  const std::unique_ptr<JOCTET, decltype(&std::free)> owned(icc, &std::free);
  reader.RaiseStreamError();
  if (outcome == TOutcome::Done) {
    info.Profile.assign(icc, icc + length);
    info.ForeignProfile = !IsSrgbProfile(info.Profile);
  } else if (job.Errors.BadIcc) {
    info.ForeignProfile = true;
    info.ProfileDamage =
        "the JPEG ICC_PROFILE segments do not join: a number missing, repeated or past their count";
  }
  // Else a header libjpeg cannot read: loading the picture explains it.
}

bool MatchesJpeg(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// Reads the resolution, orientation and colour profile from the markers before the image data.
void ReadJpegInfo(Vcl::TStream& stream, TPictureInfo& info) {
  const std::int64_t start = stream.GetPosition();
  stream.Seek(2, Vcl::TSeekOrigin::soCurrent);
  double jfif_x = 0, jfif_y = 0;
  bool exif_resolution = false;
  bool icc = false;
  try {
    for (int markers = 0; markers < 10000; ++markers) {
      const std::vector<std::uint8_t> head_bytes = ReadUpTo(stream, 2);
      Vcl::TByteCursor head(head_bytes, "JPEG", Vcl::TByteOrder::Big);
      if (head.U8("marker prefix") != 0xFF) break;
      std::uint8_t marker = head.U8("marker");
      while (marker == 0xFF) {  // fill bytes
        const std::vector<std::uint8_t> more = ReadUpTo(stream, 1);
        if (more.empty()) return;
        marker = Vcl::TByteCursor(more, "JPEG", Vcl::TByteOrder::Big).U8("marker");
      }
      if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
      if (marker == 0xDA || marker == 0xD9) break;  // the image data: metadata comes before it
      const std::vector<std::uint8_t> length_bytes = ReadUpTo(stream, 2);
      const std::uint16_t field =
          Vcl::TByteCursor(length_bytes, "JPEG", Vcl::TByteOrder::Big).U16("segment length");
      if (field < 2) break;
      const std::size_t length = field - 2u;
      if (marker != 0xE0 && marker != 0xE1 && marker != 0xE2) {
        stream.Seek(static_cast<std::int64_t>(length), Vcl::TSeekOrigin::soCurrent);
        continue;
      }
      const std::vector<std::uint8_t> d = ReadUpTo(stream, length);
      Vcl::TByteCursor in(d, "JPEG", Vcl::TByteOrder::Big);
      in.Need(length, "segment");
      if (marker == 0xE0 && length >= 12 &&
          in.Text(5, "JFIF identifier") == std::string_view("JFIF\0", 5)) {
        in.Skip(2, "JFIF version");
        const unsigned units = in.U8("JFIF density unit");
        const double x = in.U16("JFIF horizontal density"), y = in.U16("JFIF vertical density");
        const double per_inch = units == 1 ? 1 : units == 2 ? 2.54 : 0;
        if (per_inch > 0 && x > 0 && y > 0) {
          jfif_x = x * per_inch;
          jfif_y = y * per_inch;
        }
      } else if (marker == 0xE1 && length > 6 &&
                 in.Text(6, "EXIF identifier") == std::string_view("Exif\0\0", 6)) {
        const TPictureInfo exif = ReadExif(in.Bytes(in.Remaining(), "EXIF block"));
        info.Orientation = exif.Orientation;
        info.Srgb = exif.Srgb;
        if (exif.XDpi > 0 && exif.XDpi <= 1e6 && exif.YDpi > 0 && exif.YDpi <= 1e6) {
          info.XDpi = exif.XDpi;
          info.YDpi = exif.YDpi;
          exif_resolution = true;
        }
      } else if (marker == 0xE2 && length >= 14 &&
                 in.Text(12, "ICC identifier") == std::string_view("ICC_PROFILE\0", 12)) {
        icc = true;
      }
    }
  } catch (const Vcl::EFieldPastEnd&) {
    // A cut file: what the markers before the cut say stands.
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
  if (icc) {
    stream.SetPosition(start);
    ReadIccProfile(stream, info);
  }
}

}  // namespace

extern const TPictureCodec kJpegCodec = {
    .Name = "JPEG",
    .Extension = "jpg",
    .Matches = MatchesJpeg,
    .Load = LoadJpeg,
    .ReadHeader = ReadJpegHeader,
    .ReadInfo = ReadJpegInfo,
    .PageCount = nullptr,
    .Save = nullptr,
    .WritePlate = nullptr,
};

}  // namespace Tintsep::Detail
