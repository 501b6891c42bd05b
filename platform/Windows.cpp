// The message-box and window-handle half of the windowing seam, backed by the process itself:
// boxes are answered by the handler the host installs, windows are tokens that live until
// destroyed.

#include "Windows.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace Vcl {

namespace {

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}

// Never destroyed, so that boxes and windows still work while static objects are destroyed.
TMessageBoxHandler& Handler() {
  static auto* h = new TMessageBoxHandler;
  return *h;
}

// Held for the whole of a box, so that questions from several threads are asked one at a time.
std::mutex& BoxMutex() {
  static std::mutex m;
  return m;
}

// A window: the address of the token is the handle.
struct WindowToken {
  HWND Parent = nullptr;
};

std::mutex& WindowMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<HWND, std::unique_ptr<WindowToken>>& Windows() {
  static auto* w = new std::unordered_map<HWND, std::unique_ptr<WindowToken>>;
  return *w;
}

}  // namespace

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
  std::lock_guard lock(HandlerMutex());
  TMessageBoxHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

int MessageBoxA(HWND parent, const char* text, const char* caption, UINT style) {
  std::lock_guard box(BoxMutex());
  TMessageBoxHandler handler;
  {
    // A copy, so that the handler may run (and even install another) without the lock.
    std::lock_guard lock(HandlerMutex());
    handler = Handler();
  }
  if (!handler) return 0;
  return handler(parent, text != nullptr ? text : "", caption != nullptr ? caption : "Error",
                 style);
}

HWND CreateWindowHandle(HWND parent) {
  auto token = std::make_unique<WindowToken>();
  token->Parent = parent;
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

}  // namespace Vcl
