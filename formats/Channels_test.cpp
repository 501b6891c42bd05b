/*
 * Checks ReadPictureChannels against decoders that share none of its code: ImageMagick, run as a
 * command, and libjpeg, called directly. Helpers make a CMYK file, decode it by the outside route,
 * and the tests compare the two sample buffers byte for byte. Further tests cover stored
 * checksums, pictures that must be declined with false, and cut or oversized files that must
 * throw. Running them needs ImageMagick's convert on the path, a scratch folder to write to, and
 * the sample files under testdata/formats.
 */
#include "Channels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <zlib.h>

#include "Formats.h"
#include "ScratchFolder.h"
#include "vcl/SysUtils.h"

namespace Tintsep {
namespace {

using ::testing::HasSubstr;

const std::string kOwn = TINTSEP_SOURCE_DIR "/testdata/formats/";

// Collects the command's standard output as raw bytes. A command that cannot start, or prints
// nothing, gives an empty vector, which a caller sees as a mismatch with the samples it compares.
std::vector<std::uint8_t> RunCommand(const std::string& command) {
  std::vector<std::uint8_t> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::uint8_t buffer[65536];
  // The last read is usually shorter than the buffer, so n bytes are appended, not the whole
  // buffer.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.insert(out.end(), buffer, buffer + n);
  }
  pclose(pipe);
  return out;
}

// istreambuf_iterator passes whitespace bytes through, where istream_iterator would skip them. A
// missing file reads as empty.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Returns ImageMagick's ink amounts of a CMYK file, interleaved, at depth bits (16: little-endian).
std::vector<std::uint8_t> MagickCmyk(const std::string& path, unsigned depth) {
  // TChannelImage keeps 16-bit samples in the machine's byte order, so comparing them with this
  // little-endian output holds on a little-endian machine.
  return RunCommand("convert '" + path + "' -depth " + std::to_string(depth) +
                    " -endian LSB cmyk:- 2>/dev/null");
}

// Returns a picture of odd size whose inks differ everywhere, made CMYK by ImageMagick with the
// given options, in a file of the test's own.
std::string MagickFile(const std::string& name, const std::string& options) {
  const std::string path = Testing::Scratch(name);
  // ImageMagick picks the file format from the extension in name. Neither 13 nor 7 is a multiple
  // of 8, so JPEG blocks and 16x16 tiles are partly filled at the edges.
  std::system(("convert -size 13x7 gradient:red-blue \\( -size 13x7 gradient:yellow-black "
               "-rotate 0 \\) -compose multiply -composite -colorspace CMYK " +
               options + " '" + path + "'")
                  .c_str());
  return path;
}

// Writes a CMYK JPEG with libjpeg from samples as stored, with or without an Adobe marker.
std::vector<std::uint8_t> LibjpegCmyk(const std::vector<std::uint8_t>& stored, int width,
                                      int height, bool adobe) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  // A null buffer with size 0 makes jpeg_mem_dest allocate one with malloc; this function then
  // owns it and frees it after the copy.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  // jpeg_set_defaults turns the marker on for CMYK, so this has to come after it, and before
  // jpeg_start_compress.
  c.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // jpeg_write_scanlines advances next_scanline. With width 5, row 2 starts at byte 2 * 4 * 5 =
    // 40. The cast is there because libjpeg's row type is not const.
    JSAMPROW row = const_cast<JSAMPROW>(stored.data() + c.next_scanline * 4 * width);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// Returns libjpeg's own decoding of a CMYK JPEG: the samples as stored.
std::vector<std::uint8_t> LibjpegStored(const std::vector<std::uint8_t>& jpeg) {
  jpeg_decompress_struct d;
  jpeg_error_mgr errors;
  d.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_CMYK;
  // The tests compare exactly, and another DCT method may round a sample differently, so the
  // method is fixed.
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  // output_width and output_height are set by jpeg_start_decompress, so the buffer cannot be sized
  // earlier.
  std::vector<std::uint8_t> samples(std::size_t{d.output_width} * d.output_height * 4);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = samples.data() + std::size_t{d.output_scanline} * d.output_width * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return samples;
}

// A picture that is declined fails the test but does not stop it; the caller then compares
// whatever the image holds.
TChannelImage Read(Vcl::TStream& stream) {
  TChannelImage image;
  EXPECT_TRUE(ReadPictureChannels(stream, image));
  return image;
}

TChannelImage Read(const std::vector<std::uint8_t>& bytes) {
  Vcl::TMemoryStream stream(bytes);
  return Read(stream);
}

TEST(ChannelsTest, CmykFilesGiveTheirInksAsImageMagickReadsThem) {
  struct TCase {
    std::string Name;
    std::string Options;
    unsigned Depth;
  };
  // Between them the cases take in contiguous and planar samples, strips and tiles, and both
  // depths, since each layout has to end up as the same interleaved rows.
  const std::vector<TCase> cases = {
      {"adobe.jpg", "-quality 90", 8},  // ImageMagick writes Adobe's inverted samples
      {"contig8.tif", "-depth 8 -compress zip", 8},
      {"planar8.tif", "-depth 8 -interlace plane -compress lzw", 8},
      {"contig16.tif", "-depth 16", 16},
      {"planar16.tif", "-depth 16 -interlace plane -compress zip", 16},
      {"tiled8.tif", "-depth 8 -define tiff:tile-geometry=16x16", 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = MagickFile(c.Name, c.Options);
    const TChannelImage image = Read(FileBytes(path));
    EXPECT_EQ(image.Width, 13u);
    EXPECT_EQ(image.Height, 7u);
    EXPECT_EQ(image.Channels, 4u);
    EXPECT_EQ(image.Depth, c.Depth);
    // Both sides decode the same file, so what JPEG compression lost is lost on both and equality
    // can be exact.
    EXPECT_EQ(image.Samples, MagickCmyk(path, c.Depth));
  }
}

// Photoshop stores a CMYK JPEG's inks inverted, and says so with its Adobe marker; a file without
// the marker is read inverted too, as ImageMagick, GraphicsMagick, libvips and Pillow read it,
// with a note of the convention taken.
TEST(ChannelsTest, CmykJpegsAreReadInvertedWithOrWithoutAnAdobeMarker) {
  std::vector<std::uint8_t> inks(5 * 3 * 4);
  // 37 is odd, so the 60 values all differ (0, 37, 74, ... and 3 at i = 7); a swapped channel or
  // pixel cannot go unnoticed.
  for (std::size_t i = 0; i < inks.size(); ++i) inks[i] = static_cast<std::uint8_t>(i * 37 % 256);
  std::vector<std::uint8_t> inverted = inks;
  for (std::uint8_t& v : inverted) v = static_cast<std::uint8_t>(255 - v);
  for (const bool adobe : {true, false}) {
    SCOPED_TRACE(adobe ? "Adobe marker" : "no Adobe marker");
    const auto jpeg = LibjpegCmyk(inverted, 5, 3, adobe);
    // JPEG is lossy, so the expected inks come from decoding the file again and inverting, not
    // from the inks that went in.
    std::vector<std::uint8_t> expected = LibjpegStored(jpeg);
    for (std::uint8_t& v : expected) v = static_cast<std::uint8_t>(255 - v);
    std::vector<std::string> notes;
    // Notes reach the thread's scope, so it must be alive while Read runs.
    const TScopedNotes scope([&](const std::string& note) { notes.push_back(note); });
    EXPECT_EQ(Read(jpeg).Samples, expected);
    EXPECT_EQ(notes, adobe ? std::vector<std::string>{}
                           : std::vector<std::string>{"CMYK JPEG without an Adobe marker: its "
                                                      "samples taken as inverted, as Adobe's are"});
  }
}

// Each CMYK JPEG of testdata/formats/peer-cmyk.txt gives the inks ImageMagick read from it when
// the table was made (peer-cmyk.py remakes it).
TEST(ChannelsTest, CmykJpegsGiveTheInksOfThePeerTable) {
  std::ifstream table(kOwn + "peer-cmyk.txt");
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::string name = line.substr(0, line.find(' '));
    SCOPED_TRACE(name);
    const TChannelImage image = Read(FileBytes(kOwn + name));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(0, image.Samples.data(), static_cast<uInt>(image.Samples.size())));
    // A table line is the file name, one space and eight lowercase hex digits; anything more on
    // the line fails here.
    EXPECT_EQ(name + " " + crc, line);
    ++rows;
  }
  // Without this count a missing table would pass, as the loop would never run. A new row needs
  // the number raised.
  EXPECT_EQ(rows, 2);
}

TEST(ChannelsTest, OtherPicturesAreLeftToTPicture) {
  // rgb16.png belongs here because depth is left at 8; 16-bit RGB is taken when the caller asks
  // for depth 16.
  for (const char* name : {"rgb.png", "rgb.jpg", "grey.jpg", "rgb.tif", "rgb16.png", "lab.tif"}) {
    SCOPED_TRACE(name);
    Vcl::TFileStream file(kOwn + name, Vcl::fmOpenRead);
    TChannelImage image;
    EXPECT_FALSE(ReadPictureChannels(file, image));
  }
}

TEST(ChannelsTest, RefusesCutAndOversizedFiles) {
  RegisterPictureFormats();
  const std::vector<std::uint8_t> jpeg = FileBytes(MagickFile("cut.jpg", ""));
  const std::vector<std::uint8_t> tiff = FileBytes(MagickFile("cut.tif", "-compress none"));
  // An empty Message marks a file that must be declined with false; otherwise the reader must
  // throw with that text.
  struct TCase {
    std::vector<std::uint8_t> Bytes;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {{jpeg.begin(), jpeg.end() - 40}, "JPEG: the file is truncated"},
      // The pixels come first in ImageMagick's files, the directory last.
      {{tiff.begin(), tiff.begin() + 8}, ""},
  };
  for (const TCase& c : cases) {
    Vcl::TMemoryStream stream(c.Bytes);
    TChannelImage image;
    if (c.Message.empty()) {
      EXPECT_FALSE(ReadPictureChannels(stream, image));
      continue;
    }
    EXPECT_THAT([&] { ReadPictureChannels(stream, image); },
                ::testing::ThrowsMessage<Vcl::EInvalidGraphic>(HasSubstr(c.Message)));
    // A failed read must not leave half-decoded samples behind.
    EXPECT_TRUE(image.Samples.empty());
  }
  // A directory that promises more strip bytes than the file has.
  Vcl::TMemoryStream cut(FileBytes(kOwn + "cmyk-cut-strips.tif"));
  TChannelImage image;
  EXPECT_THAT(
      [&] { ReadPictureChannels(cut, image); },
      ::testing::ThrowsMessage<Vcl::EInvalidGraphic>(HasSubstr("TIFF: the file is truncated")));

  const std::uint64_t old = Vcl::GetGraphicPixelLimit();
  // 13 x 7 is 91 pixels, so a limit of 50 refuses both files.
  Vcl::SetGraphicPixelLimit(50);
  for (const auto* bytes : {&jpeg, &tiff}) {
    Vcl::TMemoryStream stream(*bytes);
    EXPECT_THAT([&] { ReadPictureChannels(stream, image); },
                ::testing::ThrowsMessage<Vcl::EOutOfResources>(
                    HasSubstr("13 x 7 pixels (91) is over the limit of 50")));
  }
  // EXPECT_THAT carries on after a mismatch, so the old limit is put back for later tests even
  // then.
  Vcl::SetGraphicPixelLimit(old);
}

}  // namespace
}  // namespace Tintsep
