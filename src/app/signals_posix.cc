#include <signal.h>

#include "app/ending_signals_posix.h"
#include "app/signals.h"
#include "console/console.h"
#include "tagfile/file_system.h"

namespace veko {
namespace {

void end_on_signal(int sig) {
  remove_pending_replacement();
  restore_system_cursor_on_signal();
  // The signal is blocked while this runs, so it ends the process with its
  // usual status as soon as the handler returns; a fault that raised it
  // happens again and ends it the same way. Should either call fail there
  // is nothing left to do but return.
  (void)signal(sig, SIG_DFL);
  (void)raise(sig);
}

}  // namespace

void handle_ending_signals() {
  struct sigaction action = {};
  action.sa_handler = end_on_signal;
  // No other ending signal interrupts the handler.
  action.sa_mask = ending_signals();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&action.sa_mask, sig) != 1) continue;
    // A signal ignored on entry, as nohup or a background job has it,
    // stays ignored.
    struct sigaction previous;
    if (sigaction(sig, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      continue;
    (void)sigaction(sig, &action, nullptr);
  }
  // These cannot fail for valid signal numbers.
  (void)signal(SIGPIPE, SIG_IGN);
  (void)signal(SIGXFSZ, SIG_IGN);
}

}  // namespace veko
