#include "Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Tintsep {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<int> stop_signal{0};
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];
int depth = 0;

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  int none = 0;
  stop_signal.compare_exchange_strong(none, signal);
  const int fd = wake_write.load();
  if (fd >= 0) {
    const char byte = 1;
    // Non-blocking: a full pipe is already readable, which is all that is needed.
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

void Install() {
  stop_signal = 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
  // Restarting keeps every blocking call in the codecs and the standard library as it was; the
  // waits that must end early (the question, standard input and output) poll the pipe.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &previous[i]);
  }
}

void Restore() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &previous[i], nullptr);
  const int r = wake_read.exchange(-1);
  const int w = wake_write.exchange(-1);
  if (r >= 0) close(r);
  if (w >= 0) close(w);
}

}  // namespace

TInterruptScope::TInterruptScope() {
  if (depth++ == 0) Install();
}

TInterruptScope::~TInterruptScope() {
  if (--depth == 0) Restore();
}

void TInterruptScope::KeepForProcess() {
  if (depth++ == 0) Install();
}

int InterruptSignal() { return stop_signal.load(std::memory_order_relaxed); }

void CheckInterrupted() {
  if (Interrupted()) throw EInterrupted();
}

int InterruptFd() { return wake_read.load(); }

}  // namespace Tintsep
