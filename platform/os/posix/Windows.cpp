// Window handles without a window system: a window is a token that lives until destroyed, and
// there is no box of the system's own.

#include "vcl/Windows.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/System.h"

namespace Vcl {

namespace {

// A window: the address of the token is the handle.
struct WindowToken {
  HWND Parent = nullptr;
};

std::mutex& WindowMutex() {
  static std::mutex m;
  return m;
}

// Never destroyed, so that windows still work while static objects are destroyed.
std::unordered_map<HWND, std::unique_ptr<WindowToken>>& Windows() {
  static auto* w = new std::unordered_map<HWND, std::unique_ptr<WindowToken>>;
  return *w;
}

}  // namespace

int SystemMessageBox(HWND, const char*, const char*, UINT) { return 0; }

HWND CreateWindowHandle(const TWindowParams& params) {
  auto token = std::make_unique<WindowToken>();
  token->Parent = params.Parent;
  HWND handle = reinterpret_cast<HWND>(token.get());
  std::lock_guard lock(WindowMutex());
  Windows().emplace(handle, std::move(token));
  return handle;
}

void DestroyWindowHandle(HWND window) {
  if (window == nullptr) return;
  std::unique_ptr<WindowToken> token;
  std::lock_guard lock(WindowMutex());
  auto it = Windows().find(window);
  if (it == Windows().end()) return;
  token = std::move(it->second);
  Windows().erase(it);
}

bool IsWindow(HWND window) {
  if (window == nullptr) return false;
  std::lock_guard lock(WindowMutex());
  return Windows().contains(window);
}

TFrameSize GetWindowFrame(TFrameStyle style) {
  constexpr std::int32_t kSizing = 4, kFixed = 3, kCaption = 19, kToolCaption = 16;
  switch (style) {
    case TFrameStyle::None:
      return {};
    case TFrameStyle::Single:
    case TFrameStyle::Dialog:
      return {kFixed, kFixed + kCaption, kFixed, kFixed};
    case TFrameStyle::ToolWindow:
      return {kFixed, kFixed + kToolCaption, kFixed, kFixed};
    case TFrameStyle::SizeToolWin:
      return {kSizing, kSizing + kToolCaption, kSizing, kSizing};
    case TFrameStyle::Sizeable:
      break;
  }
  return {kSizing, kSizing + kCaption, kSizing, kSizing};
}

void ShowWindowHandle(HWND, bool) {}
void SetWindowBounds(HWND, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void InvalidateWindow(HWND) {}
void ProcessMessages() {}

}  // namespace Vcl
