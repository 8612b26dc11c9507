#include <windows.h>

#include <atomic>
#include <string_view>

#include "app/run_end.h"
#include "platform/process.h"
#include "platform/replacement_win32.h"
#include "platform/system_console.h"

namespace veko {
namespace {

// The status the program ends with, once it has come to its last step;
// -1 before.
std::atomic<int> g_final_status{-1};

// Runs on a thread of its own when Ctrl-C or Ctrl-Break is pressed or the
// console is closed.
BOOL WINAPI end_on_console_event(DWORD event) {
  const int final_status = g_final_status.load();
  if (final_status >= 0) ExitProcess(static_cast<UINT>(final_status));
  const bool replaced = win32::remove_unless_replaced();
  restore_system_cursor();
  if (!replaced) ExitProcess(kNotScrambled);
  // With the new file in place there is nothing left to stop, so the run
  // finishes; a closed console ends the process whatever is returned.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  ExitProcess(kOutputFailed);
}

// Sets the console control handler, once.
void handle_console_events() {
  static const bool handled =
      SetConsoleCtrlHandler(end_on_console_event, TRUE) != FALSE;
  (void)handled;
}

// Whether `key` is one that only changes others, or a lock, which alone
// answers no prompt.
bool is_modifier(WORD key) {
  return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU ||
         key == VK_LWIN || key == VK_RWIN || key == VK_CAPITAL ||
         key == VK_NUMLOCK || key == VK_SCROLL;
}

// Writes `text` to the console `output`. Returns false if it failed.
bool write_console(HANDLE output, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written;
    if (!WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()),
                       &written, nullptr) ||
        written == 0)
      return false;
    text.remove_prefix(written);
  }
  return true;
}

// Waits for a key to be pressed on the console `input`; returns at once
// should the console fail to be read.
void wait_for_key(HANDLE input) {
  INPUT_RECORD record;
  DWORD read;
  while (ReadConsoleInputW(input, &record, 1, &read)) {
    if (read == 1 && record.EventType == KEY_EVENT &&
        record.Event.KeyEvent.bKeyDown &&
        !is_modifier(record.Event.KeyEvent.wVirtualKeyCode))
      return;
  }
}

}  // namespace

// A closed standard output makes the failing write report an error on
// Windows anyway; only the console's control events need handling.
void set_up_process() { handle_console_events(); }

void keep_lone_console_open(int status) {
  g_final_status.store(status);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD input_mode;
  DWORD output_mode;
  DWORD process;
  // A console shared with the program that started this one, a command
  // prompt among them, stays open once it ends.
  if (!GetConsoleMode(input, &input_mode) ||
      !GetConsoleMode(output, &output_mode) ||
      GetConsoleProcessList(&process, 1) != 1)
    return;
  handle_console_events();
  // Keys pressed before the prompt was shown do not answer it; Ctrl-C is
  // a key like any other here.
  FlushConsoleInputBuffer(input);
  SetConsoleMode(input, input_mode & ~(ENABLE_PROCESSED_INPUT |
                                       ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  if (write_console(output, L"\r\nPress any key to close this window.")) {
    wait_for_key(input);
    write_console(output, L"\r\n");
  }
  SetConsoleMode(input, input_mode);
}

}  // namespace veko
