/*
 * Exercises controls through their public methods: starting values, bounds, inherited hints,
 * events, the life of window handles and the size of a form's frame. The lifetime cases rely on
 * scopes: an inner block or a reset ends one object so that what the survivor still points to can
 * be checked. The form case also goes through StoredNames, which shows which properties would be
 * written and in what order.
 */
#include "vcl/Controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Filer.h"
#include "vcl/FormFormats.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/Windows.h"

namespace Vcl {
namespace {

TEST(TControl, StartsAsTheHostsControlsDo) {
  TControl control(nullptr);
  EXPECT_TRUE(control.GetVisible());
  EXPECT_TRUE(control.GetEnabled());
  EXPECT_TRUE(control.GetParentShowHint());
  EXPECT_FALSE(control.GetShowHint());
  EXPECT_EQ(control.GetAlign(), alNone);
  EXPECT_EQ(control.GetDragCursor(), crDrag);
  EXPECT_EQ(control.GetDragMode(), dmManual);
  EXPECT_EQ(control.GetPopupMenu(), nullptr);
}

TEST(TControl, BoundsMayBeEmptyOrNegative) {
  TControl control(nullptr);
  control.SetBounds(1, 2, 30, 40);
  EXPECT_EQ(control.GetClientRect(), (TRect{0, 0, 30, 40}));
  // The size is stored as given, with no clamping, and the one-edge setters leave the other three
  // values alone.
  control.SetWidth(-5);
  control.SetHeight(0);
  EXPECT_EQ(control.GetLeft(), 1);
  EXPECT_EQ(control.GetTop(), 2);
  EXPECT_EQ(control.GetWidth(), -5);
  EXPECT_EQ(control.GetHeight(), 0);
}

TEST(TControl, ShowHintFollowsTheParentUntilSetItself) {
  TForm form(nullptr);
  form.SetShowHint(true);
  TControl control(&form);
  // Taking the parent copies its hint flag; setting the control's own flag cuts the tie, and
  // SetParentShowHint(true) copies the parent's again.
  control.SetParent(&form);
  EXPECT_TRUE(control.GetShowHint());
  control.SetShowHint(false);
  EXPECT_FALSE(control.GetParentShowHint());
  control.SetParentShowHint(true);
  EXPECT_TRUE(control.GetShowHint());
}

TEST(TControl, AFreedPopupMenuIsDropped) {
  TControl control(nullptr);
  auto menu = std::make_unique<TPopupMenu>(nullptr);
  control.SetPopupMenu(menu.get());
  EXPECT_EQ(control.GetPopupMenu(), menu.get());
  // The menu's end reaches the control through Notification, which clears the pointer.
  menu.reset();
  EXPECT_EQ(control.GetPopupMenu(), nullptr);
  // And a control freed first leaves the menu nothing to call.
  TPopupMenu other(nullptr);
  {
    TControl shortLived(nullptr);
    shortLived.SetPopupMenu(&other);
  }
}

TEST(TControl, InputReachesTheEvents) {
  TControl control(nullptr);
  int clicks = 0;
  TObject* sender = nullptr;
  control.OnClick = [&](TObject* s) {
    ++clicks;
    sender = s;
  };
  control.Click();
  control.DblClick();  // no handler: nothing happens
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(sender, &control);
  EXPECT_FALSE(control.DragOver(nullptr, 0, 0, dsDragEnter));
  control.OnDragOver = [](TObject*, TObject*, int x, int, TDragState, bool& accept) {
    accept = x > 0;
  };
  EXPECT_TRUE(control.DragOver(nullptr, 1, 0, dsDragMove));
  EXPECT_FALSE(control.DragOver(nullptr, 0, 0, dsDragMove));
}

TEST(TWinControl, TheWindowIsMadeOnFirstUseAndGoesWithTheControl) {
  HWND handle = nullptr;
  HWND childHandle = nullptr;
  {
    TForm form(nullptr);
    EXPECT_FALSE(form.HandleAllocated());
    handle = form.GetHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(form.GetHandle(), handle);
    EXPECT_TRUE(IsWindow(handle));
    // The form is both owner and parent: as owner it frees the child, and as parent it takes down
    // the child's window.
    auto* child = new TWinControl(&form);
    child->SetParent(&form);
    childHandle = child->GetHandle();
    EXPECT_NE(childHandle, handle);
    EXPECT_EQ(form.GetControlCount(), 1);
  }
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(IsWindow(childHandle));
}

TEST(TWinControl, ParentsAreDetachedNotFreed) {
  auto parent = std::make_unique<TForm>(nullptr);
  TControl child(nullptr);
  child.SetParent(parent.get());
  // The walk up from the new parent meets the control itself at the first step.
  EXPECT_THROW(parent->SetParent(parent.get()), EComponentError);
  // The child lives on the stack without an owner, so the parent's end may only clear its link,
  // not delete it.
  parent.reset();
  EXPECT_EQ(child.GetParent(), nullptr);

  TForm form(nullptr);
  {
    TControl shortLived(nullptr);
    shortLived.SetParent(&form);
  }
  EXPECT_EQ(form.GetControlCount(), 0);
}

// The names of the properties a form stores, in order.
std::vector<std::string> StoredNames(const TComponent& c) {
  std::vector<std::string> names;
  for (const TFormProperty& p : ComponentToTree(c).Properties) names.push_back(p.Name);
  return names;
}

TEST(TForm, StoresItsClientSizeAndSizesItsFrameAroundIt) {
  for (const TFormBorderStyle style :
       {bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin}) {
    SCOPED_TRACE(style);
    TForm form(nullptr);
    form.SetBorderStyle(style);
    form.SetClientWidth(200);
    form.SetClientHeight(100);
    const TFrameSize frame = form.GetFrame();
    EXPECT_EQ(form.GetWidth(), 200 + frame.Left + frame.Right);
    EXPECT_EQ(form.GetHeight(), 100 + frame.Top + frame.Bottom);
    EXPECT_EQ(frame.Top > frame.Bottom, style != bsNone) << "a caption";
    const std::vector<std::string> stored = StoredNames(form);
    // The client size is what gets stored, so the outer size, which includes the frame, must stay
    // out.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "Width"), 0);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "Height"), 0);
    const auto h = std::find(stored.begin(), stored.end(), "ClientHeight");
    ASSERT_NE(h, stored.end());
    // The check on h + 1 avoids reading past the end when ClientHeight is the last name;
    // ClientWidth must follow it directly.
    EXPECT_EQ(h + 1 < stored.end() ? h[1] : "", "ClientWidth");
    // Another border keeps the client area.
    form.SetBorderStyle(style == bsNone ? bsSizeable : bsNone);
    EXPECT_EQ(form.GetClientWidth(), 200);
    EXPECT_EQ(form.GetClientHeight(), 100);
  }
  TForm tiny(nullptr);
  tiny.SetBounds(0, 0, 2, 2);
  // Smaller than its frame, the form reports an empty client area, not a negative one.
  EXPECT_EQ(tiny.GetClientWidth(), 0);
  EXPECT_EQ(tiny.GetClientHeight(), 0);
#ifndef _WIN32
  // Without a window system, the host's usual metrics.
  const TFrameSize sizeable = GetWindowFrame(TFrameStyle::Sizeable);
  // With this frame a 200 by 100 client area needs a form of 208 by 127.
  EXPECT_EQ(sizeable.Left + sizeable.Right, 8);
  EXPECT_EQ(sizeable.Top + sizeable.Bottom, 27);
#endif
}

}  // namespace
}  // namespace Vcl
