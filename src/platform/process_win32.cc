#include <windows.h>

#include "app/run_end.h"
#include "platform/process.h"
#include "platform/replacement_win32.h"
#include "platform/system_console.h"

namespace veko {
namespace {

// Runs on a thread of its own when Ctrl-C or Ctrl-Break is pressed or the
// console is closed.
BOOL WINAPI end_on_console_event(DWORD event) {
  const bool replaced = win32::remove_unless_replaced();
  restore_system_cursor();
  if (!replaced) ExitProcess(kNotScrambled);
  // With the new file in place there is nothing left to stop, so the run
  // finishes; a closed console ends the process whatever is returned.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  ExitProcess(kOutputFailed);
}

}  // namespace

// A closed standard output makes the failing write report an error on
// Windows anyway; only the console's control events need handling.
void set_up_process() { SetConsoleCtrlHandler(end_on_console_event, TRUE); }

}  // namespace veko
