/*
 * Computes where everything on the preview sheet goes and paints it from a picture and its four
 * plates. ComputePreviewLayout works from the width and height alone, and DrawPreview takes every
 * position from its result, so a caller with the same size can find a panel's pixels too.
 * DrawPreview whitens the sheet, adds labels and frames, then fills the panels one panel row at a
 * time from a single row of box sums. Letters, frames and panels all go through SetPixel, which
 * checks no bounds: the layout's margins and gaps are what keep the drawing inside the sheet.
 */
#include "Preview.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace Tintsep {

namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 8;  // 7 above the baseline, 1 for descenders
// The extra column is the blank one between neighbouring letters.
constexpr int kAdvance = kGlyphWidth + 1;

// One letter as eight strings of five characters, where '#' is a dot and anything else stays
// background. DrawText indexes the strings directly, so a new glyph needs all eight rows at full
// width.
struct TGlyph {
  char Char;
  const char* Rows[kGlyphHeight];
};

// Just the letters the labels use.
constexpr TGlyph kFont[] = {
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####.", "....."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###.", "....."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#", "....."}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#", "....."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#....", "....."}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#..", "....."}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####", "....."}},
    {'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###.", "....."}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###.", "....."}},
    {'g', {".....", ".....", ".####", "#...#", "#...#", ".####", "....#", ".###."}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###.", "....."}},
    {'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "....."}},
    {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###.", "....."}},
    {'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#", "....."}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###.", "....."}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#....", "....."}},
    {'t', {".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##.", "....."}},
    {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#", "....."}},
    {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#.", "....."}},
    {'y', {".....", ".....", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
};

// Returns a pointer into kFont, or null for a character without a glyph. A new label text needs
// its letters added to the font, or they come out as blanks.
const TGlyph* FindGlyph(char c) {
  for (const TGlyph& glyph : kFont) {
    if (glyph.Char == c) return &glyph;
  }
  return nullptr;
}

// Each letter takes six dots, less the blank column after the last: "Picture" is 7 * 6 - 1 = 41
// dots, or 123 pixels at scale 3. Empty text is handled apart because the formula would give -1
// dots for it.
std::int32_t TextWidth(std::string_view text, std::int32_t scale) {
  return text.empty() ? 0 : static_cast<std::int32_t>(text.size() * kAdvance - 1) * scale;
}

// Takes red, green, blue but stores blue first, the byte order of pf24bit rows. x and y must
// already lie on the sheet.
void SetPixel(Vcl::TBitmap& sheet, std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g,
              std::uint8_t b) {
  std::uint8_t* p = sheet.GetScanline(y) + 3 * static_cast<std::size_t>(x);
  p[0] = b;
  p[1] = g;
  p[2] = r;
}

// Paints only the black dots, each as a square of scale x scale pixels, and relies on the
// background being white already. (x0, y0) is the top-left corner of the first letter's cell, not
// its baseline.
void DrawText(Vcl::TBitmap& sheet, std::string_view text, std::int32_t x0, std::int32_t y0,
              std::int32_t scale) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const TGlyph* glyph = FindGlyph(text[i]);
    // The position comes from the index i, so a skipped character still leaves its gap and the
    // later letters stay in place.
    if (!glyph) continue;
    const std::int32_t gx = x0 + static_cast<std::int32_t>(i) * kAdvance * scale;
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int col = 0; col < kGlyphWidth; ++col) {
        if (glyph->Rows[row][col] != '#') continue;
        for (std::int32_t dy = 0; dy < scale; ++dy) {
          for (std::int32_t dx = 0; dx < scale; ++dx) {
            SetPixel(sheet, gx + col * scale + dx, y0 + row * scale + dy, 0, 0, 0);
          }
        }
      }
    }
  }
}

// A light frame just outside a panel, so that white areas of a picture still show their edge.
void DrawFrame(Vcl::TBitmap& sheet, const TPreviewLayout::TPoint& at, std::int32_t width,
               std::int32_t height) {
  constexpr std::uint8_t kGrey = 200;
  // Both horizontal edges run from one pixel left of the panel to one pixel right of it and so
  // include the corners; the vertical edges below need only the panel's own rows.
  for (std::int32_t x = at.X - 1; x <= at.X + width; ++x) {
    SetPixel(sheet, x, at.Y - 1, kGrey, kGrey, kGrey);
    SetPixel(sheet, x, at.Y + height, kGrey, kGrey, kGrey);
  }
  for (std::int32_t y = at.Y; y < at.Y + height; ++y) {
    SetPixel(sheet, at.X - 1, y, kGrey, kGrey, kGrey);
    SetPixel(sheet, at.X + width, y, kGrey, kGrey, kGrey);
  }
}

}  // namespace

const char* PreviewLabel(TPreviewPanel panel) {
  // Indexed by the panel's value without a check, so the order must follow TPreviewPanel.
  static constexpr const char* kLabels[] = {"Picture", "Cyan",  "Magenta",
                                            "Yellow",  "Black", "CMYK"};
  return kLabels[panel];
}

TPreviewLayout ComputePreviewLayout(std::int32_t width, std::int32_t height) {
  TPreviewLayout layout;
  const std::int32_t longest = std::max(width, height);
  // Rounds up, so that the longer side never exceeds the limit after reduction: 1024 gives (1024 +
  // 1023) / 1024 = 1, while 1025 gives 2.
  layout.Scale = std::max<std::int32_t>(1, (longest + kPreviewMaxPanel - 1) / kPreviewMaxPanel);
  // Also rounded up, so leftover columns and rows get a panel pixel of their own. A width of 2050
  // at scale 3 gives 684 panel pixels, the last covering a single column.
  layout.PanelWidth = (width + layout.Scale - 1) / layout.Scale;
  layout.PanelHeight = (height + layout.Scale - 1) / layout.Scale;
  const std::int32_t panel_longest = std::max(layout.PanelWidth, layout.PanelHeight);
  // Letters grow with the panels: one of 684 pixels gets 684 / 200 = 3. Below 200 the division
  // gives 0, which the clamp raises to 1 so that labels never vanish.
  layout.LabelScale = std::clamp<std::int32_t>(panel_longest / 200, 1, 6);
  const std::int32_t s = layout.LabelScale;

  std::int32_t label_width = 0;
  for (int p = 0; p < 6; ++p) {
    label_width = std::max(label_width, TextWidth(PreviewLabel(TPreviewPanel(p)), s));
  }
  // Margin and gap are at least 8 and 3 pixels, which leaves room for the one-pixel frame that
  // DrawFrame puts outside each panel.
  const std::int32_t margin = 8 * s;
  const std::int32_t gap = 3 * s;  // between a label and its panel
  // Tiny pictures have panels narrower than their labels; the cell then takes the label's width so
  // that neighbouring labels cannot overlap. For 8 x 8 the cell is 41 wide and the sheet 3 * 41 +
  // 4 * 8 = 155.
  const std::int32_t cell_width = std::max(layout.PanelWidth, label_width);
  const std::int32_t cell_height = kGlyphHeight * s + gap + layout.PanelHeight;
  layout.SheetWidth = 3 * cell_width + 4 * margin;
  layout.SheetHeight = 2 * cell_height + 3 * margin;
  for (int p = 0; p < 6; ++p) {
    // Panel p sits in column p % 3 and row p / 3, so ppPrinted (5) comes last in the second row.
    // Label and panel share their left edge.
    const std::int32_t x = margin + (p % 3) * (cell_width + margin);
    const std::int32_t y = margin + (p / 3) * (cell_height + margin);
    layout.Labels[p] = {x, y};
    layout.Panels[p] = {x, y + kGlyphHeight * s + gap};
  }
  return layout;
}

void DrawPreview(const Vcl::TBitmap& picture, const std::array<const Vcl::TBitmap*, 4>& plates,
                 Vcl::TBitmap& sheet, const TPreviewProof& proof) {
  // The working area is the plates'; a control need not be its picture's size.
  const std::int32_t width = plates[0]->GetWidth();
  const std::int32_t height = plates[0]->GetHeight();
  // The picture is read only where both areas overlap: for a 5 x 4 picture under 7 x 6 plates,
  // columns 5 and 6 and rows 4 and 5 count as white.
  const std::int32_t picture_width = std::min(width, picture.GetWidth());
  const std::int32_t picture_height = std::min(height, picture.GetHeight());
  const TPreviewLayout layout = ComputePreviewLayout(width, height);
  sheet.SetPixelFormat(Vcl::pf24bit);
  sheet.SetSize(layout.SheetWidth, layout.SheetHeight);
  // White goes down first because the letters and frames set only their own pixels; margins, gaps
  // and letter backgrounds are what remains of this fill.
  for (std::int32_t y = 0; y < layout.SheetHeight; ++y) {
    std::memset(sheet.GetScanline(y), 255, 3 * static_cast<std::size_t>(layout.SheetWidth));
  }
  for (int p = 0; p < 6; ++p) {
    const TPreviewPanel panel = TPreviewPanel(p);
    DrawText(sheet, PreviewLabel(panel), layout.Labels[p].X, layout.Labels[p].Y, layout.LabelScale);
    DrawFrame(sheet, layout.Panels[p], layout.PanelWidth, layout.PanelHeight);
  }

  // One pass over the picture for all six panels: per panel pixel, the sums of red, green, blue
  // and of the four inks over its box. Every panel is a linear function of these sums.
  const std::int32_t scale = layout.Scale;
  const std::size_t pw = static_cast<std::size_t>(layout.PanelWidth);
  // Seven sums per panel pixel: 0 to 2 are red, green, blue and 3 to 6 are C, M, Y, K. The largest
  // value formed from them is two channels added, at most 510 per picture pixel, which fits 32
  // bits up to a scale of 2901.
  std::vector<std::uint32_t> sums(7 * pw);
  // With a proof: the mean inks of a row of the printed panel and of each ink alone, and their
  // proofs.
  std::vector<std::uint8_t> inks(proof ? 5 * 4 * pw : 0), proofs(proof ? 5 * 3 * pw : 0);
  for (std::int32_t py = 0; py < layout.PanelHeight; ++py) {
    // The buffer is reused for each panel row, so the previous row's sums must go first.
    std::fill(sums.begin(), sums.end(), 0);
    const std::int32_t y0 = py * scale;
    // The last box may be cut short at the bottom, as x1 cuts it at the right; n below counts only
    // the pixels really summed.
    const std::int32_t y1 = std::min(height, y0 + scale);
    for (std::int32_t y = y0; y < y1; ++y) {
      // Where the picture does not reach, the area is paper, as the pass leaves its plates.
      const std::uint8_t* src = y < picture_height ? picture.GetScanline(y) : nullptr;
      // A byte count, compared with the byte offset at. It is 0 when src is null, so src is never
      // read then.
      const std::size_t covered = src ? 3 * static_cast<std::size_t>(picture_width) : 0;
      const std::uint8_t* ink[4];
      for (int i = 0; i < 4; ++i) ink[i] = plates[i]->GetScanline(y);
      for (std::size_t px = 0; px < pw; ++px) {
        std::uint32_t* s = &sums[7 * px];
        const std::size_t x0 = px * static_cast<std::size_t>(scale);
        const std::size_t x1 =
            std::min(x0 + static_cast<std::size_t>(scale), static_cast<std::size_t>(width));
        for (std::size_t at = 3 * x0; at < 3 * x1; at += 3) {
          if (at < covered) {
            s[0] += src[at + 2];
            s[1] += src[at + 1];
            s[2] += src[at];
          } else {
            s[0] += 255;
            s[1] += 255;
            s[2] += 255;
          }
          // The plates are grey, so the first of a pixel's three bytes is its ink amount.
          s[3] += ink[0][at];
          s[4] += ink[1][at];
          s[5] += ink[2][at];
          s[6] += ink[3][at];
        }
      }
    }
    for (std::size_t px = 0; px < pw; ++px) {
      const std::uint32_t x0 = static_cast<std::uint32_t>(px) * static_cast<std::uint32_t>(scale);
      const std::uint32_t box_width =
          std::min<std::uint32_t>(static_cast<std::uint32_t>(scale), width - x0);
      // Never 0: the panel size is rounded up, so even the last box starts inside the area and
      // holds at least one pixel.
      const std::uint32_t n = box_width * static_cast<std::uint32_t>(y1 - y0);
      const std::uint32_t* s = &sums[7 * px];
      // Rounded mean of 255 - (sum of the given inks) over the box, never below 0.
      const auto paper = [n](std::uint32_t ink_sum) {
        // The cap acts on the box's total, not on each pixel. With n = 4 and an ink sum of 10,
        // left is 1010 and the result (1010 + 2) / 4 = 253. At scale 1 it is exactly 255 minus the
        // ink.
        const std::uint32_t full = 255 * n;
        const std::uint32_t left = ink_sum >= full ? 0 : full - ink_sum;
        return static_cast<std::uint8_t>((left + n / 2) / n);
      };
      const auto mean = [n](std::uint32_t sum) {
        return static_cast<std::uint8_t>((sum + n / 2) / n);
      };
      const std::int32_t x = static_cast<std::int32_t>(px);
      const auto put = [&](TPreviewPanel panel, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        SetPixel(sheet, layout.Panels[panel].X + x, layout.Panels[panel].Y + py, r, g, b);
      };
      put(ppPicture, mean(s[0]), mean(s[1]), mean(s[2]));
      if (proof) {
        for (int i = 0; i < 4; ++i) {
          // inks holds five runs of pw pixels: run 0 has all four inks, run i + 1 only ink i. The
          // other three bytes in runs 1 to 4 are never written and keep the zeros the vector was
          // created with.
          inks[4 * px + i] = inks[4 * ((i + 1) * pw + px) + i] = mean(s[3 + i]);
        }
        continue;
      }
      // Each coloured ink darkens one channel: cyan red, magenta green, yellow blue. Black darkens
      // all three, which is why its sum joins each of the others in the printed panel.
      put(ppCyan, paper(s[3]), 255, 255);
      put(ppMagenta, 255, paper(s[4]), 255);
      put(ppYellow, 255, 255, paper(s[5]));
      const std::uint8_t k = paper(s[6]);
      put(ppBlack, k, k, k);
      put(ppPrinted, paper(s[3] + s[6]), paper(s[4] + s[6]), paper(s[5] + s[6]));
    }
    if (proof) {
      // One call proofs the whole panel row for all five panels. kProofPanels must list them in
      // the order of the runs in inks.
      proof(inks.data(), proofs.data(), 5 * pw);
      static constexpr TPreviewPanel kProofPanels[] = {ppPrinted, ppCyan, ppMagenta, ppYellow,
                                                       ppBlack};
      for (std::size_t p = 0; p < 5; ++p) {
        for (std::size_t px = 0; px < pw; ++px) {
          const std::uint8_t* rgb = &proofs[3 * (p * pw + px)];
          SetPixel(sheet, layout.Panels[kProofPanels[p]].X + static_cast<std::int32_t>(px),
                   layout.Panels[kProofPanels[p]].Y + py, rgb[0], rgb[1], rgb[2]);
        }
      }
    }
  }
}

}  // namespace Tintsep
