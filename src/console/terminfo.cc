#include "console/terminfo.h"

// term.h defines a macro for every capability name; it is kept to this file.
#include <curses.h>
#include <term.h>

namespace veko {
namespace {

std::string* g_expanded = nullptr;

int append_to_expanded(int c) {
  g_expanded->push_back(static_cast<char>(c));
  return c;
}

std::string capability(const char* name) {
  // tigetstr takes a writable string in older curses headers.
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  std::string expanded;
  g_expanded = &expanded;
  tputs(value, 1, append_to_expanded);
  g_expanded = nullptr;
  return expanded;
}

}  // namespace

TerminalSequences terminal_sequences(const char* term, int fd) {
  TerminalSequences sequences;
  int status = 0;
  if (setupterm(term, fd, &status) != OK) return sequences;
  sequences.hide_cursor_sequence = capability("civis");
  sequences.clear_screen_sequence = capability("clear");
  sequences.normal_cursor_sequence = capability("cnorm");
  del_curterm(cur_term);
  return sequences;
}

}  // namespace veko
