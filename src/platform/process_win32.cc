#include <windows.h>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/system_console.h"

namespace veko {
namespace {

// Runs on a thread of its own when Ctrl-C or Ctrl-Break is pressed or the
// console is closed.
BOOL WINAPI end_on_console_event(DWORD) {
  remove_pending_replacement();
  restore_system_cursor();
  // Not handled here: the system's own handler ends the process.
  return FALSE;
}

}  // namespace

// A closed standard output makes the failing write report an error on
// Windows anyway; only the console's control events need handling.
void set_up_process() { SetConsoleCtrlHandler(end_on_console_event, TRUE); }

}  // namespace veko
