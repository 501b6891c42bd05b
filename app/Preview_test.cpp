/*
 * Checks the preview's layout and pixels against plates separated from small generated pictures.
 * Make fills a picture and its plates, DrawPreview draws the sheet, and the tests call
 * ComputePreviewLayout with the same size to learn where each panel starts, then read it through
 * At. The layout itself is tested first, on sizes around the reduction limit. Colours are compared
 * as blue, green, red bytes throughout, the order in which the bitmaps store them.
 */
#include "Preview.h"

#include <gtest/gtest.h>

#include <random>

#include "PixelInk.h"

namespace Tintsep {
namespace {

// A picture with its plates in the order C, M, Y, K. Bound returns pointers into this object, so
// it must outlive their use.
struct TPicturePlates {
  Vcl::TBitmap Picture;
  std::array<Vcl::TBitmap, 4> Plates;
  std::array<const Vcl::TBitmap*, 4> Bound() const {
    return {&Plates[0], &Plates[1], &Plates[2], &Plates[3]};
  }
};

// A picture whose colour comes from colour(x, y), and its plates by the rule.
template <typename F>
void Make(TPicturePlates& p, int width, int height, F colour) {
  p.Picture.SetPixelFormat(Vcl::pf24bit);
  p.Picture.SetSize(width, height);
  for (Vcl::TBitmap& plate : p.Plates) {
    plate.SetPixelFormat(Vcl::pf24bit);
    plate.SetSize(width, height);
  }
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = p.Picture.GetScanline(y);
    for (int x = 0; x < width; ++x) {
      // colour is called once per pixel, row by row, and returns blue, green, red. With a
      // generator of fixed seed, that order makes the picture the same in every run.
      const std::array<std::uint8_t, 3> bgr = colour(x, y);
      std::copy(bgr.begin(), bgr.end(), row + 3 * x);
      const Separation::PixelInk ink = Separation::SeparatePixel(bgr[0], bgr[1], bgr[2]);
      const std::uint8_t amounts[4] = {ink.C, ink.M, ink.Y, ink.K};
      for (int i = 0; i < 4; ++i) {
        // All three bytes get the amount, as a grey plate has them; DrawPreview reads only the
        // first.
        std::fill_n(p.Plates[i].GetScanline(y) + 3 * x, 3, amounts[i]);
      }
    }
  }
}

// Reads the pixel at (x, y) counted from a panel's or label's corner, as blue, green, red. Nothing
// checks the bounds, which is why tests compare the sheet's size before they read pixels.
std::array<std::uint8_t, 3> At(const Vcl::TBitmap& sheet, const TPreviewLayout::TPoint& corner,
                               int x, int y) {
  const std::uint8_t* p = sheet.GetScanline(corner.Y + y) + 3 * (corner.X + x);
  return {p[0], p[1], p[2]};
}

// The sizes cover the smallest picture, both sides of the 1024 limit and very flat shapes. 100000
// x 3 gets scale 98 and a panel of 1021 x 1, so the short side must round up rather than vanish.
TEST(PreviewTest, LayoutKeepsPanelsApartAndInsideTheSheet) {
  for (const auto& [w, h] : {std::pair{1, 1},
                             {32, 32},
                             {451, 300},
                             {1024, 10},
                             {1025, 1025},
                             {8192, 8192},
                             {100000, 3}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const TPreviewLayout l = ComputePreviewLayout(w, h);
    EXPECT_EQ(l.Scale, (std::max(w, h) + kPreviewMaxPanel - 1) / kPreviewMaxPanel);
    EXPECT_LE(std::max(l.PanelWidth, l.PanelHeight), kPreviewMaxPanel);
    EXPECT_EQ(l.PanelWidth, (w + l.Scale - 1) / l.Scale);
    for (int a = 0; a < 6; ++a) {
      // A one-pixel frame around each panel, and the label above it, stay on the sheet.
      EXPECT_GE(l.Panels[a].X, 1);
      EXPECT_GT(l.Panels[a].Y, l.Labels[a].Y);
      // Strictly less, because the frame occupies the column at X + PanelWidth and that must still
      // be a column of the sheet.
      EXPECT_LT(l.Panels[a].X + l.PanelWidth, l.SheetWidth);
      EXPECT_LT(l.Panels[a].Y + l.PanelHeight, l.SheetHeight);
      for (int b = a + 1; b < 6; ++b) {
        // Two panels are apart if any one of the four directions separates them. The + 1 allows
        // for the frame, and vertically the lower panel is measured from its label, which stands
        // above it.
        const bool apart = l.Panels[a].X + l.PanelWidth + 1 < l.Panels[b].X ||
                           l.Panels[b].X + l.PanelWidth + 1 < l.Panels[a].X ||
                           l.Panels[a].Y + l.PanelHeight + 1 < l.Labels[b].Y ||
                           l.Panels[b].Y + l.PanelHeight + 1 < l.Labels[a].Y;
        EXPECT_TRUE(apart) << PreviewLabel(TPreviewPanel(a)) << " / "
                           << PreviewLabel(TPreviewPanel(b));
      }
    }
  }
}

// At scale 1 each box is one pixel, so nothing is averaged and the comparison can be exact. Random
// colours also check that separating and printing again gives back the same bytes.
TEST(PreviewTest, AtScaleOneThePrintedPanelIsThePicture) {
  std::mt19937 random(5);
  TPicturePlates p;
  Make(p, 37, 23, [&](int, int) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(random()),
                                       static_cast<std::uint8_t>(random()),
                                       static_cast<std::uint8_t>(random())};
  });
  Vcl::TBitmap sheet;
  DrawPreview(p.Picture, p.Bound(), sheet);
  const TPreviewLayout l = ComputePreviewLayout(37, 23);
  ASSERT_EQ(sheet.GetWidth(), l.SheetWidth);
  ASSERT_EQ(sheet.GetHeight(), l.SheetHeight);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      const std::uint8_t* src = p.Picture.GetScanline(y) + 3 * x;
      const std::array<std::uint8_t, 3> bgr{src[0], src[1], src[2]};
      // ASSERT stops at the first wrong pixel; otherwise one mistake could report several failures
      // for each of the 851 pixels.
      ASSERT_EQ(At(sheet, l.Panels[ppPicture], x, y), bgr);
      ASSERT_EQ(At(sheet, l.Panels[ppPrinted], x, y), bgr);
      const std::uint8_t c = p.Plates[0].GetScanline(y)[3 * x];
      const std::uint8_t k = p.Plates[3].GetScanline(y)[3 * x];
      // Cyan ink takes away red only, and red is the last byte here.
      ASSERT_EQ(At(sheet, l.Panels[ppCyan], x, y),
                (std::array<std::uint8_t, 3>{255, 255, static_cast<std::uint8_t>(255 - c)}));
      const auto paper = static_cast<std::uint8_t>(255 - k);
      ASSERT_EQ(At(sheet, l.Panels[ppBlack], x, y),
                (std::array<std::uint8_t, 3>{paper, paper, paper}));
    }
  }
}

// A 5 x 4 picture is shown through plates of 3 x 2, which cut it, and of 7 x 6, which reach beyond
// it on both sides. The sheet must follow the plates' size in both cases.
TEST(PreviewTest, TheSheetShowsThePlatesAreaCutFromThePicture) {
  // A control smaller than its picture separates its top-left corner; a larger one leaves paper.
  for (const auto& [area_width, area_height] : {std::pair{3, 2}, {7, 6}}) {
    SCOPED_TRACE(std::to_string(area_width) + "x" + std::to_string(area_height));
    std::mt19937 random(11);
    TPicturePlates p;
    Make(p, 5, 4, [&](int, int) {
      return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(random()),
                                         static_cast<std::uint8_t>(random()),
                                         static_cast<std::uint8_t>(random())};
    });
    std::array<Vcl::TBitmap, 4> plates;
    for (int i = 0; i < 4; ++i) {
      plates[i].SetPixelFormat(Vcl::pf24bit);
      plates[i].SetSize(area_width, area_height);
      for (int y = 0; y < area_height; ++y) {
        for (int x = 0; x < area_width; ++x) {
          const bool covered = x < 5 && y < 4;
          // Outside the picture the plates hold no ink. The picture's own plates are read only
          // where covered is true, since they have no pixels beyond 5 x 4.
          std::fill_n(plates[i].GetScanline(y) + 3 * x, 3,
                      covered ? p.Plates[i].GetScanline(y)[3 * x] : 0);
        }
      }
    }
    Vcl::TBitmap sheet;
    DrawPreview(p.Picture, {&plates[0], &plates[1], &plates[2], &plates[3]}, sheet);
    const TPreviewLayout l = ComputePreviewLayout(area_width, area_height);
    ASSERT_EQ(sheet.GetWidth(), l.SheetWidth);
    ASSERT_EQ(sheet.GetHeight(), l.SheetHeight);
    for (int y = 0; y < area_height; ++y) {
      for (int x = 0; x < area_width; ++x) {
        // White is expected beyond the picture in both panels: the picture panel counts missing
        // pixels as 255, and the printed one gets 255 - 0 - 0 from the empty plates.
        std::array<std::uint8_t, 3> want{255, 255, 255};
        if (x < 5 && y < 4) {
          const std::uint8_t* src = p.Picture.GetScanline(y) + 3 * x;
          want = {src[0], src[1], src[2]};
        }
        ASSERT_EQ(At(sheet, l.Panels[ppPicture], x, y), want) << x << "," << y;
        ASSERT_EQ(At(sheet, l.Panels[ppPrinted], x, y), want) << x << "," << y;
      }
    }
  }
}

// Panels are 684 x 2 here. Box 683 starts at column 2049 and holds 1 x 3 pixels, so dividing its
// sum by a full box of 9 would give a third of the right value.
TEST(PreviewTest, ReducedPanelsAverageTheirBoxes) {
  // 2050 wide: scale 3, each box a single colour except the last, 1 column wide.
  const int width = 2050, height = 6;
  TPicturePlates p;
  Make(p, width, height, [](int x, int y) {
    // The colour depends only on x / 3 and y / 3, so it is constant within a box: box (1, 1) has v
    // = 7 + 50 = 57, giving 57, 198, 100.
    const auto v = static_cast<std::uint8_t>((x / 3 * 7 + y / 3 * 50) % 256);
    return std::array<std::uint8_t, 3>{v, static_cast<std::uint8_t>(255 - v), 100};
  });
  Vcl::TBitmap sheet;
  DrawPreview(p.Picture, p.Bound(), sheet);
  const TPreviewLayout l = ComputePreviewLayout(width, height);
  ASSERT_EQ(l.Scale, 3);
  for (int py = 0; py < l.PanelHeight; ++py) {
    for (int px = 0; px < l.PanelWidth; ++px) {
      // Any pixel of a box equals its mean, so the first one, which exists even in the narrow last
      // box, serves as the expected value.
      const std::uint8_t* src = p.Picture.GetScanline(py * 3) + 3 * (px * 3);
      const std::array<std::uint8_t, 3> bgr{src[0], src[1], src[2]};
      ASSERT_EQ(At(sheet, l.Panels[ppPicture], px, py), bgr) << px << "," << py;
      ASSERT_EQ(At(sheet, l.Panels[ppPrinted], px, py), bgr) << px << "," << py;
    }
  }
}

// A white picture has no ink, so its panels stay white and the black dots counted come from the
// letters.
TEST(PreviewTest, LabelsAreDrawnInInkAndTheRestIsPaper) {
  TPicturePlates p;
  Make(p, 8, 8, [](int, int) { return std::array<std::uint8_t, 3>{255, 255, 255}; });
  Vcl::TBitmap sheet;
  DrawPreview(p.Picture, p.Bound(), sheet);
  const TPreviewLayout l = ComputePreviewLayout(8, 8);
  for (int a = 0; a < 6; ++a) {
    int dark = 0;
    for (int y = 0; y < 8 * l.LabelScale; ++y) {
      // 41 dots is the width of "Picture", the longest label, and 8 the height of a glyph. At this
      // size a cell is just as wide, so the scan never reaches a neighbouring label.
      for (int x = 0; x < 41 * l.LabelScale; ++x) {
        // Letters are pure black, while the frames are a light grey and would not be counted.
        dark += At(sheet, l.Labels[a], x, y)[0] == 0;
      }
    }
    EXPECT_GT(dark, 10) << PreviewLabel(TPreviewPanel(a));
  }
  // The sheet's corner lies in the margin, where nothing is drawn over the white fill.
  EXPECT_EQ(At(sheet, {0, 0}, 0, 0), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

}  // namespace
}  // namespace Tintsep
