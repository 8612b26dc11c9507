#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "console/console.h"
#include "platform/ending_signals_posix.h"
#include "platform/file_system.h"
#include "platform/process.h"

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

// Holds each closed standard descriptor with /dev/null open for reading.
void hold_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      ::open("/dev/null", O_RDONLY);
  }
}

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

}  // namespace

void set_up_process() {
  hold_closed_standard_descriptors();
  handle_ending_signals();
}

}  // namespace veko
