#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "platform/ending_signals_posix.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/system_console.h"

namespace veko {
namespace {

// Sets the action of `sig` to SIG_DFL or SIG_IGN, which need no flags; as
// signal() does, but with the sigaction() the program imports anyway.
void set_action(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  (void)sigaction(sig, &action, nullptr);
}

void end_on_signal(int sig) {
  remove_pending_replacement();
  restore_system_cursor();
  // The signal is blocked while this runs, so it ends the process with its
  // usual status as soon as the handler returns; a fault that raised it
  // happens again and ends it the same way. Should either call fail there
  // is nothing left to do but return.
  set_action(sig, SIG_DFL);
  (void)raise(sig);
}

// Holds each closed standard descriptor with /dev/null open for reading.
// One poll tells which of the three are closed.
void hold_closed_standard_descriptors() {
  pollfd standard[] = {
      {STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (::poll(standard, 3, 0) <= 0) return;
  for (const pollfd& fd : standard) {
    // open() takes the lowest free number, so the closed ones are taken in
    // order.
    if ((fd.revents & POLLNVAL) != 0) ::open("/dev/null", O_RDONLY);
  }
}

bool g_ending_signals_handled = false;

}  // namespace

void handle_ending_signals() {
  if (g_ending_signals_handled) return;
  g_ending_signals_handled = true;
  struct sigaction action = {};
  action.sa_handler = end_on_signal;
  // No other ending signal interrupts the handler.
  action.sa_mask = ending_signals();
  // Each handler is set with one call that also tells the action before
  // it; a signal ignored on entry, as nohup or a background job has it, is
  // ignored again at once. None of them can arrive in between: one that
  // comes while they are blocked and that is ignored again is discarded.
  sigset_t saved;
  (void)sigprocmask(SIG_BLOCK, &action.sa_mask, &saved);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&action.sa_mask, sig) != 1) continue;
    struct sigaction previous;
    if (sigaction(sig, &action, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      (void)sigaction(sig, &previous, nullptr);
  }
  (void)sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void set_up_process() {
  hold_closed_standard_descriptors();
  // These cannot fail for valid signal numbers.
  set_action(SIGPIPE, SIG_IGN);
  set_action(SIGXFSZ, SIG_IGN);
}

// A terminal stays open once the program ends.
void keep_lone_console_open(int) {}

}  // namespace veko
