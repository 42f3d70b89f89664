// SpinBriefly: the first part of a wait for another thread, before the waiter sleeps. When
// that thread runs on another processor, its answer often comes sooner than a sleeping
// thread could wake, and spinning saves both a trip through the scheduler. Where this
// thread may run on one processor only, the thread waited for cannot run while the waiter
// spins, so it does not spin at all. It never yields: on a processor shared with busy work,
// a yield hands a whole time slice to that work, the slice the thread waited for needs.
// Safe from any thread.
#pragma once

#include <chrono>

namespace orvo::util {

/// About as long as waking a sleeping thread takes (a few microseconds on bare metal, some
/// tens on a virtual machine); beyond it, sleeping costs no more.
inline constexpr std::chrono::nanoseconds kSpinFor = std::chrono::microseconds(20);

/// Whether this thread may run on more than one processor (re-read at most every 100 ms,
/// so a process moved by taskset follows soon).
bool MayRunOnSeveralProcessors();

/// A hint to the processor that this thread is spinning (x86 pause, Arm yield).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

/// Spins until `ready()` for at most kSpinFor, not at all on one processor; whether it
/// became true. `ready` must be cheap and safe without the lock the waiter sleeps on.
template <class Ready>
bool SpinBriefly(Ready ready) {
  if (ready()) return true;
  if (!MayRunOnSeveralProcessors()) return false;
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  do {
    for (int i = 0; i < 16; ++i) {
      CpuRelax();
      if (ready()) return true;
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace orvo::util
