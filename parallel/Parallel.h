#pragma once
// The one place where threads are started. Work that runs on several threads goes through
// RunOnPool (or RunInOrder, built on it), which runs with as many threads as the system gives,
// down to the calling thread alone; a thread that cannot be started is never an error.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tintsep {

// Starts a thread running body; raises std::system_error (or std::bad_alloc) when it cannot.
using TThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Starts body through the process's starter (std::thread unless SetThreadStarter replaced it):
// the starter used when none is given, and the one behind every thread the program starts.
std::thread StartThread(std::function<void()> body);

// Replaces the process's starter; an empty one restores std::thread. For tests, which make
// threads fail to start; thread-safe, though threads already started are not affected.
void SetThreadStarter(TThreadStarter starter);

// Receives, once per thread that could not be started, the system's reason ("Resource
// temporarily unavailable"). Thread-safe; an empty handler (the default) ignores them.
void SetThreadShortfallHandler(std::function<void(const std::string& reason)> handler);

// Starts body through StartThread, or, when no thread can be had, tells the shortfall handler
// and returns a thread that is not joinable, body not run: the caller then does the work itself.
std::thread TryStartThread(std::function<void()> body);

// Is told how many threads will run the tasks (1 .. the threads asked for); each task is then
// given a thread number below that count, so that per-thread state can be made here.
using TPoolInit = std::function<void(std::size_t threads)>;
// Runs one task on the thread numbered thread; no two tasks run on one thread number at once.
using TPoolTask = std::function<void(std::uint32_t task, std::size_t thread)>;

// Runs task(i, thread) for every i in [begin, end) on up to threads threads, the calling thread
// among them, after init has been told how many there are. Tasks are taken in increasing order of
// i. The first exception (of init or a task) stops the taking of tasks and is raised once every
// thread has ended. Threads that cannot be started leave fewer threads, at least the calling one.
void RunOnPool(std::uint32_t begin, std::uint32_t end, int threads, const TPoolInit& init,
               const TPoolTask& task, const TThreadStarter& starter = StartThread);

// Runs produce(i, thread) for i in [0, count) on up to threads threads and consume(i, result) in
// the order of i, one at a time, on whichever thread finished the next result; at most a few
// results per thread wait to be consumed. init is as for RunOnPool. The first exception stops the
// work and is raised once every thread has ended.
void RunInOrder(
    std::size_t count, int threads, const TPoolInit& init,
    const std::function<std::vector<std::uint8_t>(std::size_t i, std::size_t thread)>& produce,
    const std::function<void(std::size_t i, std::vector<std::uint8_t>& result)>& consume,
    const TThreadStarter& starter = StartThread);

// Rows that one thread makes in order and others use as they come: the maker opens them, each
// user waits for the ones it needs.
class TRowGate {
 public:
  // Rows [0, rows) are made; fewer than already open changes nothing.
  void Open(std::uint32_t rows);
  // No more rows will be made: every wait for rows not open ends.
  void Abandon();
  // Waits until rows [0, rows) are open (true) or the gate is abandoned first (false).
  bool WaitFor(std::uint32_t rows) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  std::uint32_t open_ = 0;
  bool abandoned_ = false;
};

}  // namespace Tintsep
