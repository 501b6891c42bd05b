#pragma once
// The plate files: plates made in their own files where they can be, and the writers per plate
// format.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Formats.h"
#include "Options.h"
#include "OutputNames.h"
#include "vcl/Graphics.h"
#include "vcl/Streams.h"

namespace Tintsep {

// The four plates, or the four streams they go to, in the order C, M, Y, K.
using TPlates = std::array<const Vcl::TBitmap*, 4>;
using TStreams = std::array<Vcl::TStream*, 4>;

// Raises EInputError when the chosen plate format cannot hold plates of width x height pixels,
// before any of them is made: a BMP file holds at most 4 GiB. names are the picture's outputs.
void CheckPlatesFit(const TSeparateOptions& options, const std::vector<TOutputName>& names,
                    std::uint64_t width, std::uint64_t height);

// Makes each plate whose stream is an output file as a BMP of width x height in that file, all at
// once, marking it in in_file; the others are left to be written out, as are those the file
// system cannot map. Raises EOutputError when the disk or the quota is full.
void MakePlatesInFiles(const TStreams& streams, std::int32_t width, std::int32_t height,
                       std::array<std::unique_ptr<Vcl::TBitmap>, 4>& plates,
                       std::array<bool, 4>& in_file);

// Writes the chosen plates (streams[i] null: plate i is not written) in format, on up to threads
// threads; a plate in_file is in its file already and only gets its resolution. With ready, PNG
// and TIFF plates are written while they are being made.
void WritePlates(TPlateFormat format, const TPlates& plates, const TStreams& streams, int threads,
                 const TWriteInfo& info, const std::array<bool, 4>& in_file,
                 const TRowsReady& ready = {});

}  // namespace Tintsep
