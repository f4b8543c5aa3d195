// Stopping a running operation from outside (Ctrl-C in the Python module).
//
// The layers below the module know nothing of Python: the module installs a
// hook that answers whether the user asked the running operation to stop.
// SQLite asks it through its progress handler; the file engine's long loops
// (table and index scans) call PollInterrupt once per row, which asks the
// hook every few thousand calls and raises EInterrupted when it says stop.
// The operation then fails through its ordinary error path.
#pragma once

#include "platform/Exceptions.h"

ACCESS_DECLARE_ERROR(EInterrupted, Exception);

// True: the running operation is to stop. Called on the thread that runs
// the operation, as often as it likes; nullptr removes the hook.
using TInterruptHook = bool (*)();
void SetInterruptHook(TInterruptHook hook);

// Asks the hook now; false without one.
bool InterruptRequested();

// One step of a long loop: every PollInterval-th call on a thread asks the
// hook, and raises EInterrupted("interrupted") when it says stop.
constexpr unsigned PollInterval = 4096;
void PollInterrupt();
// The same by the caller's own count of calls (a cursor's, stepping once
// per probe of a join's inner side): no look at the thread's count.
inline void PollInterrupt(unsigned& steps) {
  if (++steps < PollInterval) return;
  steps = 0;
  if (InterruptRequested()) throw EInterrupted("interrupted");
}
