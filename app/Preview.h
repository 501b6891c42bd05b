#pragma once
// The preview sheet: the picture, each plate as its ink prints on white paper, and all four
// printed together, each panel labelled, laid out three by two on white.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "vcl/Graphics.h"

namespace Tintsep {

// Where things are on a sheet, in pixels from the top-left corner.
struct TPreviewLayout {
  std::int32_t Scale = 1;  // box-filter factor: each panel pixel is Scale x Scale picture pixels
  std::int32_t PanelWidth = 0;
  std::int32_t PanelHeight = 0;
  std::int32_t SheetWidth = 0;
  std::int32_t SheetHeight = 0;
  std::int32_t LabelScale = 1;  // pixels per font dot
  struct TPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;
  };
  // Top-left corner of each panel, in the order of TPreviewPanel.
  std::array<TPoint, 6> Panels{};
  std::array<TPoint, 6> Labels{};
};

// The panels of a sheet, in reading order.
enum TPreviewPanel : int {
  ppPicture = 0,
  ppCyan = 1,
  ppMagenta = 2,
  ppYellow = 3,
  ppBlack = 4,
  ppPrinted = 5
};

// Returns the label drawn above a panel ("Picture", "Cyan", ..., "CMYK").
const char* PreviewLabel(TPreviewPanel panel);

// Largest side of a panel, in pixels; larger pictures are reduced by a whole factor to fit.
constexpr std::int32_t kPreviewMaxPanel = 1024;

// Returns the layout of the sheet for a picture of width x height pixels (both at least 1).
TPreviewLayout ComputePreviewLayout(std::int32_t width, std::int32_t height);

// Draws the sheet into sheet (made pf24bit, the layout's size) for the working area of the four
// grey plates (C, M, Y, K, all of one size): the 24-bit picture from its top-left corner, cut to
// the area, and paper where it does not reach. Panels are reduced straight from the picture and
// the plates, with no full-size copy: at Scale 1 the printed panel is (255 - C - K, 255 - M - K,
// 255 - Y - K), which is the picture itself.
//
// With proof (which turns pixels of four ink bytes into red, green, blue bytes), the ink panels
// and the printed one are proofs instead: each panel pixel's mean inks through it, one ink alone
// (the other three at 0) or all four.
using TPreviewProof =
    std::function<void(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels)>;
void DrawPreview(const Vcl::TBitmap& picture, const std::array<const Vcl::TBitmap*, 4>& plates,
                 Vcl::TBitmap& sheet, const TPreviewProof& proof = {});

}  // namespace Tintsep
