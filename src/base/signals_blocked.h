// SignalsBlocked: while it lives, every signal is blocked on the calling thread; when it
// ends (an exception leaving the scope included) the thread's mask is put back as it
// was. Threads started meanwhile begin with every signal blocked and keep them so, and
// the signals stay with the program's own thread.
#pragma once
#include <pthread.h>
#include <signal.h>

namespace talloway {

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace talloway
