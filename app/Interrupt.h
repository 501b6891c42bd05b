#pragma once
// Ctrl-C and its kin as a request to stop: work in progress winds down, sets being renamed into
// place finish, temporaries are removed, and the caller says so once.

#include "vcl/SysUtils.h"

namespace Tintsep {

// Raised where a stop was requested; never reported as a fault of the file being worked on.
class EInterrupted : public Vcl::Exception {
 public:
  EInterrupted() : Vcl::Exception("interrupted") {}
};

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGPIPE do not end the process but record a request
// to stop (the first signal wins; later ones change nothing, since stopping is already quick).
// The handler only stores the signal and writes a byte to a pipe: nothing else is safe there.
// Scopes nest; the previous handlers come back when the outermost one ends. Not thread-safe: make
// them on one thread, before others start.
class TInterruptScope {
 public:
  TInterruptScope();
  ~TInterruptScope();
  TInterruptScope(const TInterruptScope&) = delete;
  TInterruptScope& operator=(const TInterruptScope&) = delete;

  // Keeps the handlers for the rest of the process, for a command whose exit follows its work: a
  // signal while it winds down or exits then changes nothing instead of killing it.
  static void KeepForProcess();
};

// Returns the signal that asked to stop, 0 when none did.
int InterruptSignal();
inline bool Interrupted() { return InterruptSignal() != 0; }
// Raises EInterrupted when a stop was requested.
void CheckInterrupted();
// Returns a descriptor that becomes readable once a stop is requested (for poll), -1 outside a
// scope.
int InterruptFd();

}  // namespace Tintsep
