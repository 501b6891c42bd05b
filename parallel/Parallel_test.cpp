/*
 * Checks the thread pool, the in-order pipeline built on it, the process's thread starter and the
 * row gate, largely by forcing particular schedules and start failures rather than by timing.
 * Starters that fail on demand stand in for a system short of threads, and results are compared
 * with those of a plain loop. The starter and the shortfall handler are process-wide, so a test
 * that sets one must clear it before its locals go: the lambdas hold references to them.
 */
#include "Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace Tintsep {
namespace {

// A starter that starts the first `allowed` threads and then fails as pthread_create does under
// a thread limit.
TThreadStarter FailingAfter(int allowed, std::atomic<int>& started) {
  // The counter is held by reference and must outlive the starter. RunOnPool starts its helpers
  // from the calling thread alone, so the test and the increment need not be one atomic step.
  return [allowed, &started](std::function<void()> body) {
    if (started >= allowed) throw std::system_error(EAGAIN, std::generic_category());
    ++started;
    return std::thread(std::move(body));
  };
}

// Bytes that depend on i only, of a length that varies with i.
std::vector<std::uint8_t> Piece(std::size_t i) {
  // Lengths run from 1 to 300, never empty: i = 1 gives 1 + 7919 % 300 = 120, i = 2 gives 239.
  std::vector<std::uint8_t> out(1 + i * 7919 % 300);
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 1;
  // The top byte is taken because the low bits of such a generator repeat after short periods.
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  return out;
}

// Joins the pieces in the order they are consumed. Appending needs no lock, since RunInOrder
// consumes one result at a time, and the thread count is set by init before a task can read it.
std::vector<std::uint8_t> Ordered(std::size_t count, int threads, const TThreadStarter& starter,
                                  std::size_t* reported = nullptr) {
  std::vector<std::uint8_t> out;
  std::size_t told = 0;
  RunInOrder(
      count, threads, [&](std::size_t n) { told = n; },
      [&](std::size_t i, std::size_t thread) {
        EXPECT_LT(thread, told);
        return Piece(i);
      },
      [&](std::size_t, std::vector<std::uint8_t>& piece) {
        out.insert(out.end(), piece.begin(), piece.end());
      },
      starter);
  if (reported) *reported = told;
  return out;
}

TEST(RunInOrder, SameBytesForAnyThreadCountAndWhenThreadsCannotStart) {
  const std::size_t count = 500;
  const std::vector<std::uint8_t> expected = Ordered(count, 1, StartThread);
  std::vector<std::uint8_t> serial;
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> piece = Piece(i);
    serial.insert(serial.end(), piece.begin(), piece.end());
  }
  // Ties the one-thread result to a plain loop, so that the comparisons below do not rest on
  // RunInOrder alone.
  ASSERT_EQ(expected, serial);
  std::atomic<int> shortfalls{0};
  SetThreadShortfallHandler([&](const std::string& reason) {
    EXPECT_EQ(reason, std::error_code(EAGAIN, std::generic_category()).message());
    ++shortfalls;
  });
  for (int threads = 1; threads <= 9; ++threads) {
    for (int allowed : {0, 1, 3, 100}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(allowed) + " startable");
      std::atomic<int> started{0};
      shortfalls = 0;
      std::size_t told = 0;
      EXPECT_EQ(Ordered(count, threads, FailingAfter(allowed, started), &told), expected);
      // With 5 threads and 3 startable, three helpers and the caller make 4. The pool gives up at
      // the first failed start, so one shortfall is reported however many helpers are lacking.
      const int helpers = std::min(threads - 1, allowed);
      EXPECT_EQ(told, static_cast<std::size_t>(helpers + 1));
      EXPECT_EQ(shortfalls, threads - 1 > allowed ? 1 : 0);
    }
  }
  SetThreadShortfallHandler({});
}

TEST(StartThread, EveryDefaultStartGoesThroughTheProcessStarter) {
  std::atomic<int> started{0};
  SetThreadStarter(FailingAfter(1, started));
  std::vector<std::string> reasons;
  SetThreadShortfallHandler([&](const std::string& reason) { reasons.push_back(reason); });
  bool ran = false;
  std::thread first = TryStartThread([&] { ran = true; });
  ASSERT_TRUE(first.joinable());
  // The join also makes the plain bool readable here without a lock.
  first.join();
  EXPECT_TRUE(ran);
  ran = false;
  std::thread second = TryStartThread([&] { ran = true; });
  EXPECT_FALSE(second.joinable());
  EXPECT_FALSE(ran);
  // StartThread raises without telling the handler, which is why only the second TryStartThread
  // has left a reason below.
  EXPECT_THROW(StartThread([] {}), std::system_error);
  const std::string again = std::error_code(EAGAIN, std::generic_category()).message();
  EXPECT_EQ(reasons, std::vector<std::string>{again});
  // The pools' default starter is the process's too: only the calling thread is left.
  std::size_t told = 0;
  RunOnPool(
      0, 100, 4, [&](std::size_t n) { told = n; }, [](std::uint32_t, std::size_t) {});
  EXPECT_EQ(told, 1u);
  EXPECT_EQ(reasons, (std::vector<std::string>{again, again}));
  SetThreadShortfallHandler({});
  SetThreadStarter({});
  // ran is still false from the reset above, so it turning true shows that this body ran; the old
  // starter's count staying at 1 shows that it was not asked.
  std::thread restored = TryStartThread([&] { ran = true; });
  ASSERT_TRUE(restored.joinable());
  restored.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(started, 1);
}

TEST(RunOnPool, EveryTaskOnceOnANumberedThread) {
  for (int threads : {1, 2, 5, 64}) {
    SCOPED_TRACE(threads);
    // Indexes 0 to 9 lie below the range and must stay at 0.
    std::vector<std::atomic<int>> runs(1000);
    std::size_t told = 0;
    std::mutex mutex;
    std::vector<int> busy;
    RunOnPool(
        10, 1000, threads,
        [&](std::size_t n) {
          told = n;
          // Sized in init because the number of threads is known only then.
          busy.assign(n, 0);
        },
        [&](std::uint32_t i, std::size_t thread) {
          ASSERT_LT(thread, told);
          {
            std::lock_guard lock(mutex);
            EXPECT_EQ(busy[thread]++, 0) << "two tasks at once on thread " << thread;
          }
          ++runs[i];
          std::lock_guard lock(mutex);
          --busy[thread];
        });
    EXPECT_EQ(told, static_cast<std::size_t>(std::min(threads, 990)));
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], i >= 10 ? 1 : 0) << i;
  }
  bool called = false;
  RunOnPool(
      5, 5, 4, [&](std::size_t) { called = true; }, [&](std::uint32_t, std::size_t) {});
  EXPECT_FALSE(called);
}

TEST(RunOnPool, FirstFailureRaisedAfterAllThreadsEnded) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // The tasks past the failing one are held until a started thread has ended, which only the
    // failure brings about: however the threads are scheduled, none can run on past it unseen.
    // The calling thread holds its first task (taken before the others go on) until then too.
    std::mutex mutex;
    std::condition_variable changed;
    bool caller_began = false;  // guarded by mutex
    bool ended = false;         // guarded by mutex: a started thread has ended
    const std::thread::id caller = std::this_thread::get_id();
    // Signals after the pool's own body has returned, thus once that helper has stopped taking
    // tasks.
    const TThreadStarter starter = [&](std::function<void()> body) {
      return std::thread([&, body = std::move(body)] {
        body();
        {
          std::lock_guard lock(mutex);
          ended = true;
        }
        changed.notify_all();
      });
    };
    int after = 0;  // guarded by mutex
    EXPECT_THROW(RunOnPool(
                     0, 10000, threads, {},
                     [&](std::uint32_t i, std::size_t) {
                       std::unique_lock lock(mutex);
                       // The three helpers of a four-thread run hold at most one task each until
                       // the caller begins, so the caller's first is among 0 to 3 and never the
                       // failing one.
                       if (std::this_thread::get_id() == caller && !caller_began) {
                         caller_began = true;
                         changed.notify_all();
                         if (threads > 1) changed.wait(lock, [&] { return ended; });
                         return;
                       }
                       changed.wait(lock, [&] { return caller_began; });
                       if (i == 100) throw std::runtime_error("task 100");
                       if (i > 100) {
                         ++after;
                         changed.wait(lock, [&] { return ended; });
                       }
                     },
                     starter),
                 std::runtime_error);
    // Taking stops at the failure: past it only what the other helpers had already taken ran.
    EXPECT_LE(after, std::max(threads - 2, 0));
    // Helpers already started are let go after init fails, but find the stop flag set and take
    // nothing.
    EXPECT_THROW(
        RunOnPool(
            0, 10, threads, [](std::size_t) { throw std::runtime_error("init"); },
            [](std::uint32_t, std::size_t) { ADD_FAILURE() << "a task ran after init failed"; }),
        std::runtime_error);
  }
}

TEST(RunInOrder, AFailingProducerOrConsumerStopsTheWork) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    std::size_t consumed = 0;
    EXPECT_THROW(RunInOrder(
                     1000, threads, {},
                     [](std::size_t i, std::size_t) {
                       if (i == 50) throw std::runtime_error("produce");
                       return Piece(i);
                     },
                     [&](std::size_t i, std::vector<std::uint8_t>&) { EXPECT_EQ(i, consumed++); }),
                 std::runtime_error);
    // Result 50 never becomes ready, so consuming cannot pass it; with several threads the stop
    // may come sooner.
    EXPECT_LE(consumed, 50u);
    consumed = 0;
    EXPECT_THROW(RunInOrder(
                     1000, threads, {}, [](std::size_t i, std::size_t) { return Piece(i); },
                     [&](std::size_t i, std::vector<std::uint8_t>&) {
                       ++consumed;
                       if (i == 20) throw std::runtime_error("consume");
                     }),
                 std::runtime_error);
    // Items 0 to 20 exactly: the failing call is counted, and no other thread may consume after
    // it.
    EXPECT_EQ(consumed, 21u);
  }
}

TEST(TRowGate, WaitsEndAsTheirRowsOpenOrWhenTheGateIsAbandoned) {
  TRowGate gate;
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, bool>> ended;  // rows waited for, and the answer
  std::vector<std::thread> waiters;
  for (std::uint32_t rows : {1u, 5u, 9u}) {
    waiters.emplace_back([&, rows] {
      const bool open = gate.WaitFor(rows);
      const std::lock_guard lock(mutex);
      ended.emplace_back(rows, open);
    });
  }
  const auto ended_count = [&] {
    const std::lock_guard lock(mutex);
    return ended.size();
  };
  // Frees the waits for 1 and 5 rows; both answers are awaited before the gate is abandoned, so
  // that Open alone must have ended them.
  gate.Open(5);
  while (ended_count() < 2) std::this_thread::yield();
  gate.Open(3);  // fewer than open: no change
  EXPECT_TRUE(gate.WaitFor(5));
  gate.Abandon();
  for (std::thread& waiter : waiters) waiter.join();
  // The waiters finish in any order, so the answers are sorted by rows.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}, {5, true}, {9, false}}));
  // Rows opened before the abandoning still count as open; a wait for more returns false at once.
  EXPECT_TRUE(gate.WaitFor(5));
  EXPECT_FALSE(gate.WaitFor(6));
}

}  // namespace
}  // namespace Tintsep
