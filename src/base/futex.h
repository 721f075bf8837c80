// Sleeping on a 32-bit word until another thread changes it and wakes the sleepers:
// the kernel's futex, with no table of waiters in between (std::atomic's wait keeps a
// shared one, where a wake can reach every waiter hashed to the same entry). The
// threads of the pipelines and the read-ahead wait and wake through these.
//
// A sleeper always looks at the word again after it wakes: a wait may end for no
// reason, and ends at once when the word no longer holds the value given. Whoever
// changes the word and then wakes must do both after any change the sleeper tests,
// with sequentially consistent operations on both sides, so that no wake is lost.
#pragma once
#include <atomic>
#include <climits>
#include <cstdint>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace talloway {

using FutexWord = std::atomic<std::uint32_t>;
static_assert(sizeof(FutexWord) == sizeof(std::uint32_t) && FutexWord::is_always_lock_free);

// One turn of a spin loop: tells the processor so (a hyperthread sibling runs on).
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sleeps while w holds v (or not at all when it no longer does), at most nap_ns when
// that is not negative; may return for no reason.
inline void sleep_on(FutexWord& w, std::uint32_t v, std::int64_t nap_ns = -1) {
#if defined(__linux__)
  timespec nap{static_cast<time_t>(nap_ns / 1000000000), static_cast<long>(nap_ns % 1000000000)};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&w), FUTEX_WAIT_PRIVATE, v, nap_ns < 0 ? nullptr : &nap,
            nullptr, 0);
#else
  (void)nap_ns;  // without a timed wait, the sleeper is always woken
  w.wait(v, std::memory_order_seq_cst);
#endif
}

// Wakes up to n of the threads asleep on w (n = INT_MAX: all).
inline void wake(FutexWord& w, int n) {
#if defined(__linux__)
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&w), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
#else
  if (n == 1) w.notify_one();
  else w.notify_all();
#endif
}

inline void wake_all(FutexWord& w) { wake(w, INT_MAX); }

}  // namespace talloway
