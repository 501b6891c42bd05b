#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>

namespace Tintsep {

namespace {

std::mutex shortfall_mutex;
std::function<void(const std::string&)> shortfall_handler;

void ReportShortfall(const std::string& reason) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(shortfall_mutex);
    handler = shortfall_handler;
  }
  if (handler) handler(reason);
}

std::mutex starter_mutex;
TThreadStarter starter_override;

}  // namespace

std::thread StartThread(std::function<void()> body) {
  TThreadStarter starter;
  {
    std::lock_guard lock(starter_mutex);
    starter = starter_override;
  }
  return starter ? starter(std::move(body)) : std::thread(std::move(body));
}

void SetThreadStarter(TThreadStarter starter) {
  std::lock_guard lock(starter_mutex);
  starter_override = std::move(starter);
}

std::thread TryStartThread(std::function<void()> body) {
  try {
    return StartThread(std::move(body));
  } catch (const std::system_error& e) {
    ReportShortfall(e.code().message());
  } catch (const std::bad_alloc&) {
    ReportShortfall("out of memory");
  }
  return {};
}

void SetThreadShortfallHandler(std::function<void(const std::string& reason)> handler) {
  std::lock_guard lock(shortfall_mutex);
  shortfall_handler = std::move(handler);
}

void RunOnPool(std::uint32_t begin, std::uint32_t end, int threads, const TPoolInit& init,
               const TPoolTask& task, const TThreadStarter& starter) {
  if (begin >= end) return;
  const std::size_t wanted =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, end - begin);
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;  // guarded by mutex: init has run, the tasks may start
  std::atomic<std::uint32_t> next{begin};
  std::atomic<bool> stop{false};
  std::exception_ptr error;  // guarded by mutex

  const auto fail = [&] {
    std::lock_guard lock(mutex);
    if (!error) error = std::current_exception();
    stop = true;
  };
  const auto run = [&](std::size_t thread) {
    while (!stop) {
      const std::uint32_t i = next++;
      if (i >= end) return;
      try {
        task(i, thread);
      } catch (...) {
        fail();
        return;
      }
    }
  };

  std::vector<std::thread> helpers;
  // Reserved first, so that a started thread always has its place.
  helpers.reserve(wanted - 1);
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.push_back(starter([&, t] {
        {
          std::unique_lock lock(mutex);
          opened.wait(lock, [&] { return open; });
        }
        run(t);
      }));
    } catch (const std::system_error& e) {
      ReportShortfall(e.code().message());
      break;
    } catch (const std::bad_alloc&) {
      ReportShortfall("out of memory");
      break;
    }
  }
  try {
    if (init) init(helpers.size() + 1);
  } catch (...) {
    fail();
  }
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  opened.notify_all();
  run(0);
  for (std::thread& t : helpers) t.join();
  if (error) std::rethrow_exception(error);
}

void RunInOrder(
    std::size_t count, int threads, const TPoolInit& init,
    const std::function<std::vector<std::uint8_t>(std::size_t i, std::size_t thread)>& produce,
    const std::function<void(std::size_t i, std::vector<std::uint8_t>& result)>& consume,
    const TThreadStarter& starter) {
  if (count == 0) return;
  std::mutex mutex;
  std::condition_variable changed;
  // All guarded by mutex.
  std::vector<std::vector<std::uint8_t>> results(count);
  std::vector<char> ready(count, 0);
  std::size_t consumed = 0;  // results below this one are consumed
  bool consuming = false;    // a thread is consuming; it takes whatever becomes ready meanwhile
  bool stop = false;
  std::size_t ahead = 1;  // tasks that may be done or running past the last one consumed

  const auto halt = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
  };
  RunOnPool(
      0, static_cast<std::uint32_t>(count), threads,
      [&](std::size_t n) {
        // Enough results waiting to keep every thread busy while one is consumed; few enough
        // to keep their memory small beside the picture's.
        ahead = std::max<std::size_t>(n + 1, std::min<std::size_t>(2 * n + 2, 12));
        if (init) init(n);
      },
      [&](std::uint32_t i, std::size_t thread) {
        {
          std::unique_lock lock(mutex);
          // Every task below i has been taken, so the one at consumed is being done: no deadlock.
          changed.wait(lock, [&] { return stop || i < consumed + ahead; });
          if (stop) return;
        }
        std::vector<std::uint8_t> result;
        try {
          result = produce(i, thread);
        } catch (...) {
          halt();
          throw;
        }
        std::unique_lock lock(mutex);
        results[i] = std::move(result);
        ready[i] = 1;
        if (consuming) return;
        consuming = true;
        while (!stop && consumed < count && ready[consumed]) {
          std::vector<std::uint8_t> item = std::move(results[consumed]);
          const std::size_t at = consumed;
          lock.unlock();
          try {
            consume(at, item);
          } catch (...) {
            // Stopped in the same hold of the lock: between the two another thread finishing
            // a result would find no consumer and consume this one again.
            lock.lock();
            consuming = false;
            stop = true;
            lock.unlock();
            changed.notify_all();
            throw;
          }
          lock.lock();
          ++consumed;
          changed.notify_all();
        }
        consuming = false;
      },
      starter);
}

void TRowGate::Open(std::uint32_t rows) {
  {
    const std::lock_guard lock(mutex_);
    if (rows <= open_) return;
    open_ = rows;
  }
  opened_.notify_all();
}

void TRowGate::Abandon() {
  {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  opened_.notify_all();
}

bool TRowGate::WaitFor(std::uint32_t rows) const {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [&] { return open_ >= rows || abandoned_; });
  return open_ >= rows;
}

}  // namespace Tintsep
