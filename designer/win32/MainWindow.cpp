// The main window: the menu, and the component palette as the host's designer shows it, a tab per
// page, each page a row of buttons with the components' own glyphs and their class names as hints.

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "Designer.h"

namespace Tintsep::Designer {

namespace {

constexpr int kButton = 28;     // a palette button, square, the 24 x 24 glyph inside
constexpr int kGlyphInset = 2;  // where the glyph sits in its button
// The height of the whole tab control, its tabs included. The pages get what TCM_ADJUSTRECT leaves
// of it in LayoutPalette.
constexpr int kPaletteHeight = 66;
// Entry ids run on from one page to the next, and the arrows share one id. Clicks are told apart
// by window handle, so nothing here depends on an id.
constexpr int kFirstEntryId = 1000;
constexpr int kArrowId = 999;

// One component's button. The window belongs to its page and goes when the page is destroyed; the
// glyph is the entry's own copy. ClassName is what a click writes to App().Placing.
struct TEntryButton {
  HWND Button = nullptr;
  std::string ClassName;
  std::unique_ptr<Vcl::TBitmap> Glyph;  // 24-bit; null when the module has none
};

// Both controls are made once, in WM_CREATE. The three lists below are refilled by RebuildPalette:
// g_pages and g_arrows hold one window per tab in tab order, g_entries the component buttons of
// all pages in one run.
HWND g_tabs = nullptr;
HWND g_tips = nullptr;
std::vector<HWND> g_pages;
std::vector<TEntryButton> g_entries;
std::vector<HWND> g_arrows;

// A linear search by window handle. DrawButton and PageProc both take null to mean the arrow, so a
// component button has to be in g_entries before it is drawn or clicked. The pointer is good only
// until g_entries changes.
TEntryButton* EntryOf(HWND button) {
  for (TEntryButton& e : g_entries)
    if (e.Button == button) return &e;
  return nullptr;
}

// Draws a 24-bit bitmap at (x, y) of dc, pixel for pixel.
void DrawBitmap(HDC dc, int x, int y, const Vcl::TBitmap& b) {
  const int w = b.GetWidth(), h = b.GetHeight();
  // The rows of a device-independent bitmap start on 4-byte boundaries: 25 pixels take 75 bytes,
  // rounded up to 76, while 24 pixels take 72 and need no padding.
  const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> bits(stride * static_cast<std::size_t>(h));
  // Copied row by row through GetScanline, so nothing is assumed about how the bitmap lays out its
  // rows. Three bytes per pixel are read, so b must be pf24bit already.
  for (int row = 0; row < h; ++row)
    std::memcpy(bits.data() + stride * static_cast<std::size_t>(row), b.GetScanline(row),
                static_cast<std::size_t>(w) * 3);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  ::SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                      static_cast<UINT>(h), bits.data(), &info, DIB_RGB_COLORS);
}

// A palette button: raised, or sunken while its component is the one to place.
void DrawButton(const DRAWITEMSTRUCT& item) {
  const TEntryButton* entry = EntryOf(item.hwndItem);
  // Sunken while the mouse holds it, or while it stands for the current mode: a component button
  // when Placing names its class, the arrow when Placing is empty.
  const bool down = (item.itemState & ODS_SELECTED) != 0 ||
                    (entry != nullptr ? App().Placing == entry->ClassName : App().Placing.empty());
  RECT r = item.rcItem;
  ::FillRect(item.hDC, &r, ::GetSysColorBrush(COLOR_BTNFACE));
  ::DrawEdge(item.hDC, &r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  if (entry == nullptr) {
    // The arrow: back to selecting.
    const POINT arrow[] = {{8, 5}, {8, 21}, {12, 17}, {15, 23}, {17, 22}, {14, 16}, {20, 16}};
    const HGDIOBJ old = ::SelectObject(item.hDC, ::GetStockObject(BLACK_BRUSH));
    ::Polygon(item.hDC, arrow, 7);
    ::SelectObject(item.hDC, old);
  } else if (entry->Glyph != nullptr) {
    DrawBitmap(item.hDC, kGlyphInset, kGlyphInset, *entry->Glyph);
  } else {
    // A component without a glyph gets a grey frame from 6 to 22, 16 pixels square and centred in
    // the 28-pixel button.
    RECT g{kGlyphInset + 4, kGlyphInset + 4, kButton - kGlyphInset - 4, kButton - kGlyphInset - 4};
    ::FrameRect(item.hDC, &g, static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH)));
  }
}

// Redraws every button, not just the one clicked: the button that was sunken has to come up again,
// and it may be on another page. No erasing is needed, since DrawButton fills its whole rectangle.
void InvalidatePalette() {
  for (const TEntryButton& e : g_entries) ::InvalidateRect(e.Button, nullptr, FALSE);
  for (HWND a : g_arrows) ::InvalidateRect(a, nullptr, FALSE);
}

// Shows the page at index and hides the others. An index that matches no page, such as the -1 the
// tab control gives when no tab is selected, hides them all.
void ShowPage(int index) {
  for (std::size_t i = 0; i < g_pages.size(); ++i)
    ::ShowWindow(g_pages[i], static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
}

// Stretches the tab control over the window's width and fits each page, hidden ones too, into its
// display area, so that switching tabs needs no new layout.
void LayoutPalette(HWND main) {
  RECT client{};
  ::GetClientRect(main, &client);
  ::MoveWindow(g_tabs, 0, 0, client.right, kPaletteHeight, TRUE);
  // TCM_ADJUSTRECT with FALSE turns the control's rectangle into the area below its tabs. The
  // control sits at (0, 0) of the main window, so the result serves as the pages' coordinates
  // unchanged.
  RECT page{0, 0, client.right, kPaletteHeight};
  ::SendMessageA(g_tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
  // Above the tab control, which draws the tabs around them.
  for (HWND p : g_pages)
    ::SetWindowPos(p, HWND_TOP, page.left, page.top, page.right - page.left, page.bottom - page.top,
                   SWP_NOACTIVATE);
}

// Owner-drawn buttons send WM_DRAWITEM and WM_COMMAND to their parent, which is the page and not
// the main window, so both are handled here.
LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_DRAWITEM:
      DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED) {
        const TEntryButton* entry = EntryOf(reinterpret_cast<HWND>(lp));
        // The class to place, or an empty string for the arrow. The form's window reads it at the
        // next click, and ReleasePalette clears it again.
        App().Placing = entry != nullptr ? entry->ClassName : std::string();
        InvalidatePalette();
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wp, lp);
}

void LoadPackageFromMenu() {
  char file[MAX_PATH] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = App().Main;
  // The filter is pairs of strings closed by an empty one; the literal's own terminator supplies
  // the final zero.
  ofn.lpstrFilter = "Packages (*.bpl)\0*.bpl\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrTitle = "Load a package";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (!::GetOpenFileNameA(&ofn)) return;
  try {
    App().Design.LoadPackage(file);
  } catch (const std::exception& e) {
    ShowError(App().Main, e.what());
  }
  // Done after a failed load as well, so the palette shows whatever is registered by then.
  RebuildPalette();
}

void OpenFromMenu() {
  // Asked before the dialog opens, so a refusal ends the command before a file is chosen.
  if (!ConfirmDiscard()) return;
  char file[MAX_PATH] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = App().Main;
  ofn.lpstrFilter = "Forms (*.dfm)\0*.dfm\0All files\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrTitle = "Open a form";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  // A form that fails to open leaves the one designed as it was, its changes still unsaved.
  if (::GetOpenFileNameA(&ofn)) OpenForm(file);
}

// The part of an item after the tab is only displayed and makes no shortcut by itself. "Text form"
// starts checked without a look at App().TextForm, so that flag has to start as true for the two
// to agree.
HMENU MakeMenu() {
  const HMENU file = ::CreatePopupMenu();
  ::AppendMenuA(file, MF_STRING, kCmdNew, "&New form\tCtrl+N");
  ::AppendMenuA(file, MF_STRING, kCmdOpen, "&Open...\tCtrl+O");
  ::AppendMenuA(file, MF_STRING, kCmdSave, "&Save\tCtrl+S");
  ::AppendMenuA(file, MF_STRING, kCmdSaveAs, "Save &as...");
  ::AppendMenuA(file, MF_STRING | MF_CHECKED, kCmdTextForm, "&Text form");
  ::AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuA(file, MF_STRING, kCmdExit, "E&xit");
  const HMENU component = ::CreatePopupMenu();
  ::AppendMenuA(component, MF_STRING, kCmdPackage, "&Load package...");
  const HMENU bar = ::CreateMenu();
  ::AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  ::AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(component), "&Component");
  return bar;
}

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_CREATE:
      // WM_CREATE arrives before CreateWindowExA returns, so the children take window as their
      // parent rather than rely on App().Main. They have no size until WM_SIZE lays them out.
      g_tabs = ::CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0,
                                 0, 0, 0, window, nullptr, nullptr, nullptr);
      ::SendMessageA(g_tabs, WM_SETFONT,
                     reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
      g_tips = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window,
                                 nullptr, nullptr, nullptr);
      return 0;
    case WM_SIZE:
      LayoutPalette(window);
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lp);
      if (header->hwndFrom == g_tabs && header->code == TCN_SELCHANGE)
        ShowPage(static_cast<int>(::SendMessageA(g_tabs, TCM_GETCURSEL, 0, 0)));
      break;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kCmdNew:
          NewForm();
          return 0;
        case kCmdOpen:
          OpenFromMenu();
          return 0;
        case kCmdSave:
          SaveForm(/*ask=*/false);
          return 0;
        case kCmdSaveAs:
          SaveForm(/*ask=*/true);
          return 0;
        case kCmdTextForm:
          // The flag is flipped first and the check mark then set from it, so the two stay in
          // step.
          App().TextForm = !App().TextForm;
          ::CheckMenuItem(::GetMenu(window), kCmdTextForm,
                          App().TextForm ? MF_CHECKED : MF_UNCHECKED);
          return 0;
        // Goes through WM_CLOSE, so leaving by the menu asks about unsaved changes just as the
        // close button does.
        case kCmdExit:
          ::PostMessageA(window, WM_CLOSE, 0, 0);
          return 0;
        case kCmdPackage:
          LoadPackageFromMenu();
          return 0;
        default:
          break;
      }
      break;
    case WM_CLOSE:
      // When the user declines, the message still counts as handled. Passing it to DefWindowProcA
      // would destroy the window anyway.
      if (ConfirmDiscard()) ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wp, lp);
}

}  // namespace

void RegisterMainWindow(HINSTANCE instance) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &MainProc;
  wc.hInstance = instance;
  wc.hIcon = ::LoadIconA(instance, "MAINICON");
  wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  // Windows takes a system colour as a class brush when it is given as its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainClass;
  ::RegisterClassA(&wc);
  WNDCLASSA page{};
  page.lpfnWndProc = &PageProc;
  page.hInstance = instance;
  page.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  page.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  page.lpszClassName = kPageClass;
  ::RegisterClassA(&page);
}

HWND CreateMainWindow(HINSTANCE instance) {
  // The client area is to be 720 wide and as high as the palette; TRUE adds room for the menu bar.
  RECT r{0, 0, 720, kPaletteHeight};
  ::AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, 0);
  return ::CreateWindowExA(0, kMainClass, "Tintsep Designer", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                           0, 0, r.right - r.left, r.bottom - r.top, nullptr, MakeMenu(), instance,
                           nullptr);
}

// Builds the palette afresh from the registered pages. It needs the main window and its tab
// control, and App().Main must be set, since the pages are created as its children.
void RebuildPalette() {
  // Destroying a page destroys its buttons too, so the handles in g_entries and g_arrows are dead
  // from here and both lists are cleared with it.
  for (HWND p : g_pages) ::DestroyWindow(p);
  g_pages.clear();
  g_entries.clear();
  g_arrows.clear();
  ::SendMessageA(g_tabs, TCM_DELETEALLITEMS, 0, 0);
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  const std::vector<Vcl::TPalettePage> pages = Vcl::GetPalettePages();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    TCITEMA tab{};
    tab.mask = TCIF_TEXT;
    // A copy, because pszText wants a writable string.
    std::string name = pages[i].Name;
    tab.pszText = name.data();
    ::SendMessageA(g_tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&tab));
    const HWND page =
        ::CreateWindowExA(0, kPageClass, pages[i].Name.c_str(), WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0,
                          0, App().Main, nullptr, instance, nullptr);
    // Pages are created without WS_VISIBLE and with no size; LayoutPalette and ShowPage at the end
    // give them their place and show the first.
    g_pages.push_back(page);
    g_arrows.push_back(::CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 4,
                                         2, kButton, kButton, page,
                                         reinterpret_cast<HMENU>(kArrowId), instance, nullptr));
    for (std::size_t j = 0; j < pages[i].Entries.size(); ++j) {
      const Vcl::TPaletteEntry& source = pages[i].Entries[j];
      TEntryButton entry;
      entry.ClassName = std::string(source.Class->Name);
      // The glyph is copied and converted to 24 bits, the one format DrawBitmap reads. The
      // registered bitmap keeps its own format.
      if (source.Glyph != nullptr) {
        entry.Glyph = std::make_unique<Vcl::TBitmap>();
        entry.Glyph->Assign(*source.Glyph);
        entry.Glyph->SetPixelFormat(Vcl::pf24bit);
      }
      // Buttons stand 30 pixels apart from 40 on, at 40, 70, 100 and so on; the arrow takes 4 to
      // 32. The id uses the size of g_entries before this entry is added, so the first gets 1000.
      entry.Button = ::CreateWindowExA(
          0, "BUTTON", entry.ClassName.c_str(), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
          40 + static_cast<int>(j) * (kButton + 2), 2, kButton, kButton, page,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstEntryId + g_entries.size())), instance,
          nullptr);
      // The tool is the button window itself (TTF_IDISHWND), and TTF_SUBCLASS lets the tip control
      // watch its mouse messages, so no code here has to relay them.
      TOOLINFOA tip{};
      tip.cbSize = TTTOOLINFOA_V2_SIZE;
      tip.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tip.hwnd = page;
      tip.uId = reinterpret_cast<UINT_PTR>(entry.Button);
      // The tip control keeps its own copy of the text, so the entry may be moved into g_entries
      // afterwards.
      tip.lpszText = entry.ClassName.data();
      ::SendMessageA(g_tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tip));
      g_entries.push_back(std::move(entry));
    }
  }
  // TCM_SETCURSEL sends no TCN_SELCHANGE, so the first page has to be shown by hand.
  LayoutPalette(App().Main);
  ::SendMessageA(g_tabs, TCM_SETCURSEL, 0, 0);
  ShowPage(0);
}

// Back to selecting: an empty Placing makes the arrows the sunken buttons at the next paint.
void ReleasePalette() {
  App().Placing.clear();
  InvalidatePalette();
}

void UpdateTitle() {
  const TDesigner& app = App();
  std::string title = "Tintsep Designer";
  if (app.Design.HasForm()) {
    // The file's name without its folder, or the form's name while it has no file; a changed
    // Main.dfm gives "Tintsep Designer - Main.dfm *".
    title +=
        " - " + (app.FileName.empty() ? app.Design.Form().GetName()
                                      : std::filesystem::path(app.FileName).filename().string());
    if (app.Design.Modified()) title += " *";
  }
  ::SetWindowTextA(app.Main, title.c_str());
}

}  // namespace Tintsep::Designer
