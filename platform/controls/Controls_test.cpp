#include "vcl/Controls.h"

#include <gtest/gtest.h>

#include <memory>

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
  EXPECT_THROW(parent->SetParent(parent.get()), EComponentError);
  parent.reset();
  EXPECT_EQ(child.GetParent(), nullptr);

  TForm form(nullptr);
  {
    TControl shortLived(nullptr);
    shortLived.SetParent(&form);
  }
  EXPECT_EQ(form.GetControlCount(), 0);
}

}  // namespace
}  // namespace Vcl
