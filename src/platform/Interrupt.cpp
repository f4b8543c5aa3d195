/*
 * The hook is one atomic shared by all threads, while the step count is kept per thread, so
 * polling needs no lock.
 */
#include "platform/Interrupt.h"

#include <atomic>

namespace {

std::atomic<TInterruptHook> Hook{nullptr};
thread_local unsigned Steps = 0;

}  // namespace

void SetInterruptHook(TInterruptHook hook) { Hook.store(hook, std::memory_order_release); }

bool InterruptRequested() {
  TInterruptHook hook = Hook.load(std::memory_order_acquire);
  return hook && hook();
}

void PollInterrupt() {
  if (++Steps < PollInterval) return;
  Steps = 0;
  if (InterruptRequested()) throw EInterrupted("interrupted");
}
