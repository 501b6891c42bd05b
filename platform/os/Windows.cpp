// Message boxes: the answerer the host installs, else the system's own box.

#include "vcl/Windows.h"

#include <mutex>

#include "internal/System.h"

namespace Vcl {

namespace {

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}

// Never destroyed, so that boxes still work while static objects are destroyed.
TMessageBoxHandler& Handler() {
  static auto* h = new TMessageBoxHandler;
  return *h;
}

// Held for the whole of a box, so that questions from several threads are asked one at a time.
std::mutex& BoxMutex() {
  static std::mutex m;
  return m;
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
  if (!handler) return SystemMessageBox(parent, text, caption, style);
  return handler(parent, text != nullptr ? text : "", caption != nullptr ? caption : "Error",
                 style);
}

}  // namespace Vcl
