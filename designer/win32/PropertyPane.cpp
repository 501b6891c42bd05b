// The object inspector: the selected component's published properties, one row each (a nested
// object's as Font.Height), values edited in place: an enumeration or a Boolean as a choice,
// Picture through a file dialog, anything else as the text a form writes (an event as its
// handler's name; a double click names a new one as the host does, Image1Click).

#include <string>
#include <vector>

#include "Designer.h"

namespace Tintsep::Designer {

namespace {

// Where the value column starts, in the list's client pixels. DrawRow, ListProc and BeginEdit all
// use it, so the drawn columns, the clicks and the editor line up.
constexpr int kNameColumn = 110;
// Both the height given in WM_MEASUREITEM and the divisor ListProc turns a click into a row with,
// so the two have to stay the same number.
constexpr int kRowHeight = 18;
constexpr int kListId = 10;
constexpr UINT kLoadPicture = WM_APP + 1;

// One line of the list. The pointers are borrowed from the design and read at each paint, so the
// rows must be rebuilt with ReloadInspector once the component or its nested objects are gone.
struct TRow {
  std::string Name;  // as set: Width, Font.Height
  const Vcl::TPropInfo* Prop = nullptr;
  const Vcl::TObject* Owner = nullptr;  // the component, or its nested object
};

// At most one editor exists at a time. g_editor and g_editRow are set together by BeginEdit and
// reset together by EndEdit; item i of the list is g_rows[i].
HWND g_list = nullptr;
HWND g_editor = nullptr;
int g_editRow = -1;
std::vector<TRow> g_rows;
WNDPROC g_listProc = nullptr;
WNDPROC g_editorProc = nullptr;

// The component the inspector works on: the selected one, or the form when nothing is selected.
// Null only while no form is designed.
Vcl::TComponent* Target() {
  if (!App().Design.HasForm()) return nullptr;
  return App().Selected != nullptr ? App().Selected : &App().Design.Form();
}

// Adds a row per property and goes into nested objects, passing "Font." down so that their rows
// read Font.Height. Each row's owner is the object that holds the property, while Commit sets it
// on the component by the full dotted name.
void AddRows(const Vcl::TObject& obj, const std::string& prefix) {
  for (const Vcl::TPropInfo* p : Vcl::GetPropList(obj.ClassType())) {
    const std::string name = prefix + std::string(p->Name);
    // Pictures, bitmaps and references to other components are not opened up but get one row of
    // their own. Following component references could lead out of this component and round in
    // circles. A nested object that is null adds no row.
    if (p->Kind == Vcl::TTypeKind::tkClass && p->GetObjRef != nullptr &&
        p->TypeName != "TPicture" && p->TypeName != "TBitmap" &&
        !p->RefClass().InheritsFrom(Vcl::TComponent::ClassInfo())) {
      if (const Vcl::TObject* sub = p->GetObjRef(&obj)) AddRows(*sub, name + ".");
      continue;
    }
    g_rows.push_back({name, p, &obj});
  }
}

// The value as the user sees and edits it: a string without its quotes.
std::string EditText(const TRow& row) {
  // Strings are read raw here and Commit turns them back into form text; the other kinds pass
  // through unchanged both ways.
  if (row.Prop->Kind == Vcl::TTypeKind::tkLString) return Vcl::GetStrProp(row.Owner, *row.Prop);
  return TFormDesign::ValueText(*row.Owner, *row.Prop);
}

// Closes the editor and drops what was typed; Commit reads the text before calling it. Does
// nothing when no editor is open.
void EndEdit() {
  if (g_editor == nullptr) return;
  const HWND editor = g_editor;
  // Cleared before DestroyWindow, which sends messages while it runs: a nested call then finds no
  // editor and does not destroy it twice.
  g_editor = nullptr;
  g_editRow = -1;
  ::DestroyWindow(editor);
}

// Takes the editor's text as the property's new value. The editor is closed before the value is
// set, so a refused value is reported and not left open for correction.
void Commit() {
  if (g_editor == nullptr || g_editRow < 0 || g_editRow >= static_cast<int>(g_rows.size())) return;
  // A copy of the row, taken while g_editRow still holds its index; EndEdit below resets it to -1.
  const TRow row = g_rows[static_cast<std::size_t>(g_editRow)];
  char text[4096] = {};
  ::GetWindowTextA(g_editor, text, sizeof text);
  EndEdit();
  Vcl::TComponent* target = Target();
  if (target == nullptr) return;
  std::string value = text;
  if (row.Prop->Kind == Vcl::TTypeKind::tkLString)
    value = Vcl::FormValueText(Vcl::TFormValue::String(value));
  if (value.empty()) return;  // nothing to set (an event cannot be emptied here)
  try {
    App().Design.Set(target->GetName(), row.Name, value);
  } catch (const std::exception& e) {
    ShowError(App().Inspector, e.what());
  }
  Changed();
}

// Replaces the window procedure of the open editor, edit box or combo box alike: Enter commits,
// Escape gives up. Both destroy the window, so they return at once and do not pass the message on
// to it.
LRESULT CALLBACK EditorProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_KEYDOWN && wp == VK_RETURN) {
    Commit();
    return 0;
  }
  if (message == WM_KEYDOWN && wp == VK_ESCAPE) {
    EndEdit();
    return 0;
  }
  // Asks a dialog-style message loop to leave Enter, Escape and the other keys to the editor.
  if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
  return ::CallWindowProcA(g_editorProc, window, message, wp, lp);
}

void LoadPicture(int index) {
  const TRow row = g_rows[static_cast<std::size_t>(index)];
  Vcl::TComponent* target = Target();
  if (target == nullptr) return;
  char file[MAX_PATH] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = App().Inspector;
  ofn.lpstrFilter = "Bitmaps (*.bmp)\0*.bmp\0All files\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrTitle = "Load a picture";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (!::GetOpenFileNameA(&ofn)) return;
  // A picture that cannot be shown is refused, the one before kept.
  TFormDesign& design = App().Design;
  // The old picture and the modified flag are saved before the new one is loaded. If CheckShowable
  // then throws, both are put back and the error goes on to the outer handler, which shows it. The
  // trial comes after loading because it draws the component itself.
  try {
    Vcl::TPicture& picture = design.Picture(target->GetName());
    Vcl::TBitmap before;
    before.Assign(*picture.GetBitmap());
    const bool modified = design.Modified();
    design.LoadPicture(target->GetName(), file);
    try {
      CheckShowable(*target, file);
    } catch (...) {
      picture.SetBitmap(&before);
      design.SetModified(modified);
      throw;
    }
  } catch (const std::exception& e) {
    ShowError(App().Inspector, e.what());
  }
  Changed();
}

// Opens an editor over the value cell of a row. One already open is closed without being
// committed, and an index outside the rows, as from a click below the last one, only does that.
void BeginEdit(int index) {
  EndEdit();
  if (index < 0 || index >= static_cast<int>(g_rows.size())) return;
  const TRow& row = g_rows[static_cast<std::size_t>(index)];
  // An object has no text to edit. For a picture the dialog is posted rather than opened here, so
  // that the list finishes its mouse message before a modal loop starts; other object rows do
  // nothing.
  if (row.Prop->Kind == Vcl::TTypeKind::tkClass) {
    if (row.Prop->TypeName == "TPicture") ::PostMessageA(App().Inspector, kLoadPicture, index, 0);
    return;
  }
  RECT r{};
  ::SendMessageA(g_list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  const bool choice = row.Prop->Kind == Vcl::TTypeKind::tkEnumeration;
  if (choice) {
    // The editor is a child of the list, so the item's rectangle serves directly as its position.
    // The height of 200 includes the combo box's drop-down list.
    g_editor = ::CreateWindowExA(
        0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | WS_VSCROLL, kNameColumn,
        r.top - 2, r.right - kNameColumn, 200, g_list, nullptr, instance, nullptr);
    const std::string current = EditText(row);
    for (const Vcl::TIdentEntry& e : row.Prop->Idents) {
      const std::string name(e.Name);
      // The index CB_ADDSTRING returns selects the entry equal to the current value. If none
      // matches, the box opens with nothing chosen.
      const auto at =
          ::SendMessageA(g_editor, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
      if (name == current) ::SendMessageA(g_editor, CB_SETCURSEL, at, 0);
    }
  } else {
    g_editor = ::CreateWindowExA(0, "EDIT", EditText(row).c_str(),
                                 WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, kNameColumn,
                                 r.top, r.right - kNameColumn, r.bottom - r.top, g_list, nullptr,
                                 instance, nullptr);
    ::SendMessageA(g_editor, EM_SETSEL, 0, -1);
  }
  ::SendMessageA(g_editor, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
  // The old procedure is kept for the messages EditorProc passes on. One variable is enough for
  // both kinds of editor because EndEdit has destroyed the previous one before this line replaces
  // it.
  g_editorProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(g_editor, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditorProc)));
  g_editRow = index;
  ::SetFocus(g_editor);
}

// A double click on an event without a handler names one after the component and the event.
void NameHandler(int index) {
  // The caller checks index against the rows. Rows that are not events, and events that already
  // have a handler, are left alone.
  const TRow& row = g_rows[static_cast<std::size_t>(index)];
  Vcl::TComponent* target = Target();
  if (target == nullptr || row.Prop->Kind != Vcl::TTypeKind::tkMethod || !EditText(row).empty())
    return;
  // Uses the property's own name, not the dotted row name, and drops a leading "On": Image1 and
  // OnClick give Image1Click.
  const std::string event(row.Prop->Name);
  const std::string handler =
      target->GetName() + (event.starts_with("On") ? event.substr(2) : event);
  try {
    App().Design.Set(target->GetName(), row.Name, handler);
  } catch (const std::exception& e) {
    ShowError(App().Inspector, e.what());
  }
  Changed();
}

// Runs in front of the list box's own procedure to turn clicks into edits, which the list box
// itself knows nothing of.
LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
    // The list box handles the click first, so its selection and scroll position are settled
    // before the row is worked out.
    const LRESULT result = ::CallWindowProcA(g_listProc, window, message, wp, lp);
    const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
    const int top = static_cast<int>(::SendMessageA(window, LB_GETTOPINDEX, 0, 0));
    // With row 5 at the top, a click at y = 40 gives 5 + 40 / 18 = 7. Below the last row the
    // result exceeds the rows, hence the check here and the one in BeginEdit.
    const int index = top + y / kRowHeight;
    if (message == WM_LBUTTONDBLCLK) {
      EndEdit();
      if (index < static_cast<int>(g_rows.size())) NameHandler(index);
    } else if (x >= kNameColumn) {
      BeginEdit(index);
    }
    return result;
  }
  // The editor is placed once, when it opens, and would no longer match its row after scrolling.
  if (message == WM_VSCROLL || message == WM_MOUSEWHEEL) EndEdit();
  return ::CallWindowProcA(g_listProc, window, message, wp, lp);
}

// Draws from g_rows and not from the item's text, so a repaint shows the property's present value.
void DrawRow(const DRAWITEMSTRUCT& item) {
  // An item id of -1 means an empty list with only the focus to draw. The second test covers items
  // without a row behind them.
  if (item.itemID == static_cast<UINT>(-1) || item.itemID >= g_rows.size()) return;
  const TRow& row = g_rows[item.itemID];
  RECT r = item.rcItem;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  ::FillRect(item.hDC, &r, ::GetSysColorBrush(COLOR_WINDOW));
  // Ends a pixel short of the value column, leaving x = 109 for the dividing line. Only this cell
  // is highlighted when the row is selected.
  RECT name{r.left, r.top, r.left + kNameColumn - 1, r.bottom};
  if (selected) ::FillRect(item.hDC, &name, ::GetSysColorBrush(COLOR_HIGHLIGHT));
  ::SetBkMode(item.hDC, TRANSPARENT);
  ::SetTextColor(item.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  const HGDIOBJ font = ::SelectObject(item.hDC, ::GetStockObject(DEFAULT_GUI_FONT));
  RECT text = name;
  text.left += 3;
  ::DrawTextA(item.hDC, row.Name.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  ::SetTextColor(item.hDC, RGB(0, 0, 128));
  const std::string value = EditText(row);
  RECT v{r.left + kNameColumn + 3, r.top, r.right, r.bottom};
  ::DrawTextA(item.hDC, value.c_str(), -1, &v, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  ::SelectObject(item.hDC, font);
  // The stock DC pen takes its colour from SetDCPenColor, so there is no pen to create or delete.
  // The old pen, like the font above, is selected back because the device context is the list's.
  const HGDIOBJ pen = ::SelectObject(item.hDC, ::GetStockObject(DC_PEN));
  ::SetDCPenColor(item.hDC, ::GetSysColor(COLOR_BTNFACE));
  ::MoveToEx(item.hDC, r.left + kNameColumn - 1, r.top, nullptr);
  ::LineTo(item.hDC, r.left + kNameColumn - 1, r.bottom);
  ::MoveToEx(item.hDC, r.left, r.bottom - 1, nullptr);
  ::LineTo(item.hDC, r.right, r.bottom - 1);
  ::SelectObject(item.hDC, pen);
}

LRESULT CALLBACK InspectorProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_CREATE:
      // The list has no LBS_SORT, which would break the match between item numbers and g_rows.
      // WS_CLIPCHILDREN keeps its painting off the open editor.
      g_list = ::CreateWindowExA(
          WS_EX_CLIENTEDGE, "LISTBOX", "",
          WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
              LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | WS_CLIPCHILDREN,
          0, 0, 0, 0, window, reinterpret_cast<HMENU>(kListId), nullptr, nullptr);
      g_listProc = reinterpret_cast<WNDPROC>(
          ::SetWindowLongPtrA(g_list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListProc)));
      return 0;
    case WM_SIZE:
      ::MoveWindow(g_list, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 0;
    // A list box with fixed-height items asks this once, while it is being created, so g_list is
    // not yet set at this point.
    case WM_MEASUREITEM:
      reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = kRowHeight;
      return TRUE;
    case WM_DRAWITEM:
      DrawRow(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_COMMAND:
      // A choice made with the mouse is the new value.
      if (reinterpret_cast<HWND>(lp) == g_editor && g_editor != nullptr &&
          HIWORD(wp) == CBN_SELCHANGE)
        Commit();
      return 0;
    case kLoadPicture:
      LoadPicture(static_cast<int>(wp));
      return 0;
    case WM_CLOSE:
      return 0;  // the inspector stays; the main window closes the designer
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wp, lp);
}

}  // namespace

void RegisterInspector(HINSTANCE instance) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &InspectorProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kInspectorClass;
  ::RegisterClassA(&wc);
}

HWND CreateInspector(HINSTANCE instance, HWND owner) {
  return ::CreateWindowExA(WS_EX_TOOLWINDOW, kInspectorClass, "Object Inspector",
                           WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME, 0, 120, 270, 560, owner,
                           nullptr, instance, nullptr);
}

// Rebuilds the rows, the list and the title from the current target. It may be called before the
// inspector's window exists and then does nothing.
void ReloadInspector() {
  if (g_list == nullptr) return;
  EndEdit();
  const int top = static_cast<int>(::SendMessageA(g_list, LB_GETTOPINDEX, 0, 0));
  // Worked out before g_rows is cleared: a refresh of the same component keeps its scroll
  // position, another one starts at the top. The old owner's address is only compared, not
  // followed, since that component may be gone.
  const bool same = !g_rows.empty() && Target() != nullptr && g_rows.front().Owner == Target();
  ::SendMessageA(g_list, WM_SETREDRAW, FALSE, 0);
  ::SendMessageA(g_list, LB_RESETCONTENT, 0, 0);
  g_rows.clear();
  Vcl::TComponent* target = Target();
  std::string title = "Object Inspector";
  if (target != nullptr) {
    AddRows(*target, "");
    // The form is shown under the class name the design gives it, other components under their
    // own.
    const std::string cls = target == &App().Design.Form() ? App().Design.FormClass()
                                                           : std::string(target->ClassName());
    title = target->GetName() + ": " + cls;
  }
  // Each row's text is "Name\tvalue", for whoever reads the list.
  for (const TRow& row : g_rows) {
    const std::string text = row.Name + "\t" + EditText(row);
    ::SendMessageA(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  if (same) ::SendMessageA(g_list, LB_SETTOPINDEX, top, 0);
  ::SendMessageA(g_list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(g_list, nullptr, TRUE);
  ::SetWindowTextA(App().Inspector, title.c_str());
}

}  // namespace Tintsep::Designer
