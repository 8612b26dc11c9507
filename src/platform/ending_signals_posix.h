// The signals that end a run, in one list for the handler that cleans up
// after them and for the code that must not be interrupted by them.
#ifndef VEKO_PLATFORM_ENDING_SIGNALS_POSIX_H_
#define VEKO_PLATFORM_ENDING_SIGNALS_POSIX_H_

#include <signal.h>

#include <initializer_list>

namespace veko {

// Returns the set of the signals that can be caught and whose default
// action ends the process: the requests to stop (hang-up, interrupt,
// quit, termination), the user, timer, limit and I/O signals, the
// real-time signals, and those of a crash. SIGPIPE and SIGXFSZ are not
// among them: they are ignored, so that the failing write reports them.
inline sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                        SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGSYS,
                        SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
    sigaddset(&set, sig);
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
  // The C library keeps the lowest real-time signals for itself, so their
  // range is known only at run time.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// Makes each of the ending signals remove the named temporary file of a
// write-back in progress and restore the cursor before it ends the process
// as it would have; one ignored when the program started stays ignored.
// Called before the first thing there is to clean up exists: a hidden
// cursor or a named temporary file. Later calls do nothing.
void handle_ending_signals();

}  // namespace veko

#endif  // VEKO_PLATFORM_ENDING_SIGNALS_POSIX_H_
