/*
 * Checks that a message box goes to the installed answerer and brings back its button, and that
 * window handles are distinct and stop being windows once destroyed. The answerer is one slot
 * shared by all threads, so the box tests use a fixture that empties it after each test. Some
 * answerers hold references to a test's locals and must not be called once that test has returned.
 */
#include "vcl/Windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Vcl {
namespace {

// Uninstalls whatever a test installed.
class MessageBoxTest : public ::testing::Test {
 protected:
  void TearDown() override { SetMessageBoxHandler(nullptr); }
};

#ifndef _WIN32
// On Windows the system's own box would be shown instead (see win32/MessageBox_test.cpp).
TEST_F(MessageBoxTest, WithoutAnAnswererTheBoxFails) {
  SetMessageBoxHandler(nullptr);
  // 0 is no button's value, so it cannot be mistaken for an answer.
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OKCANCEL), 0);
}
#endif

TEST_F(MessageBoxTest, TheAnswererSeesTheBoxAndChoosesTheButton) {
  HWND seenParent = nullptr;
  std::string seenText, seenCaption;
  // Differs from MB_OKCANCEL, so the check below fails if the answerer never ran.
  UINT seenStyle = 99;
  HWND window = CreateWindowHandle(nullptr);
  SetMessageBoxHandler(
      [&](HWND parent, const std::string& text, const std::string& caption, UINT style) {
        seenParent = parent;
        seenText = text;
        seenCaption = caption;
        seenStyle = style;
        return IDCANCEL;
      });
  EXPECT_EQ(MessageBoxA(window, "Go \"on\"?", "Ask", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(seenParent, window);
  EXPECT_EQ(seenText, "Go \"on\"?");
  EXPECT_EQ(seenCaption, "Ask");
  EXPECT_EQ(seenStyle, MB_OKCANCEL);
  // Installing returns the previous answerer.
  TMessageBoxHandler previous = SetMessageBoxHandler([](HWND, auto&, auto&, UINT) { return IDOK; });
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous(nullptr, "", "", MB_OK), IDCANCEL);
  // The null text and caption reach the answerer as "" and "Error", because a std::string cannot
  // be built from null.
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
  DestroyWindowHandle(window);
}

TEST_F(MessageBoxTest, BoxesFromSeveralThreadsAreAskedOneAtATime) {
  constexpr int kThreads = 4;
  constexpr int kBoxes = 100;  // each
  std::atomic<int> open{0};
  std::atomic<int> mostOpen{0};
  std::atomic<int> asked{0};
  // Which threads are asking or have asked their last, so that each box stays up until every
  // other thread is asking too: a second box then opens while this one is up, if it can.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> waiting(kThreads, false);  // guarded by mutex
  // The answerer runs on the thread that called MessageBoxA, so it reads that thread's own index
  // here.
  thread_local int self = -1;
  const auto mark = [&](int thread, bool now) {
    {
      std::lock_guard lock(mutex);
      waiting[static_cast<std::size_t>(thread)] = now;
    }
    changed.notify_all();
  };
  SetMessageBoxHandler([&](HWND, const std::string&, const std::string&, UINT) {
    const int now = ++open;
    int seen = mostOpen.load();
    // A failed exchange reloads seen, so the loop ends once mostOpen is at least now.
    while (now > seen && !mostOpen.compare_exchange_weak(seen, now)) {
    }
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] {
        for (int t = 0; t < kThreads; ++t)
          if (t != self && !waiting[static_cast<std::size_t>(t)]) return false;
        return true;
      });
    }
    --open;
    ++asked;
    return IDOK;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      self = t;
      for (int i = 0; i < kBoxes; ++i) {
        mark(t, true);
        EXPECT_EQ(MessageBoxA(nullptr, "q", "c", MB_OKCANCEL), IDOK);
        // After the last box (i = 99) the flag stays true; otherwise the other threads' boxes
        // would wait forever for a thread that asks no more.
        mark(t, i == kBoxes - 1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(asked.load(), kThreads * kBoxes);
  EXPECT_EQ(mostOpen.load(), 1);
}

TEST(WindowHandles, AreUniqueAndLiveUntilDestroyed) {
  std::set<HWND> handles;
  HWND parent = CreateWindowHandle(nullptr);
  for (int i = 0; i < 50; ++i) {
    HWND h = CreateWindowHandle(parent);
    ASSERT_NE(h, nullptr);
    // All 50 handles are alive together, so a repeated value would be a real clash, not reuse.
    EXPECT_TRUE(handles.insert(h).second);
    EXPECT_TRUE(IsWindow(h));
  }
  for (HWND h : handles) {
    DestroyWindowHandle(h);
    EXPECT_FALSE(IsWindow(h));
  }
  DestroyWindowHandle(nullptr);
  DestroyWindowHandle(parent);
  DestroyWindowHandle(parent);  // a second time is ignored
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(nullptr));
}

}  // namespace
}  // namespace Vcl
