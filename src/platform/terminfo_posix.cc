#include "platform/terminfo_posix.h"

#include <dlfcn.h>

// term.h defines a macro for every capability name; it is kept to this file.
// Only its declarations are used: the library itself is loaded when there is
// a terminal to control, so that a run without one does not pay for it.
#include <curses.h>
#include <term.h>

namespace veko {
namespace {

// The terminfo functions used, looked up in the loaded library.
struct Terminfo {
  decltype(&::setupterm) setupterm = nullptr;
  decltype(&::tigetstr) tigetstr = nullptr;
  decltype(&::tputs) tputs = nullptr;
  decltype(&::set_curterm) set_curterm = nullptr;
  decltype(&::del_curterm) del_curterm = nullptr;
  decltype(&::use_extended_names) use_extended_names = nullptr;
};

template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

std::string* g_expanded = nullptr;

int append_to_expanded(int c) {
  g_expanded->push_back(static_cast<char>(c));
  return c;
}

std::string capability(const Terminfo& terminfo, const char* name) {
  // tigetstr takes a writable string in older curses headers.
  char* value = terminfo.tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  std::string expanded;
  g_expanded = &expanded;
  terminfo.tputs(value, 1, append_to_expanded);
  g_expanded = nullptr;
  return expanded;
}

}  // namespace

TerminalSequences terminal_sequences(const char* term, int fd) {
  TerminalSequences sequences;
  void* library = ::dlopen(VEKO_TERMINFO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return sequences;
  Terminfo terminfo;
  int status = 0;
  if (!look_up(library, "setupterm", terminfo.setupterm) ||
      !look_up(library, "tigetstr", terminfo.tigetstr) ||
      !look_up(library, "tputs", terminfo.tputs) ||
      !look_up(library, "set_curterm", terminfo.set_curterm) ||
      !look_up(library, "del_curterm", terminfo.del_curterm) ||
      !look_up(library, "use_extended_names", terminfo.use_extended_names))
    return sequences;
  // The capabilities used are all standard ones, so the names a terminal
  // type defines of its own need not be read.
  terminfo.use_extended_names(false);
  if (terminfo.setupterm(term, fd, &status) == OK) {
    sequences.hide_cursor_sequence = capability(terminfo, "civis");
    sequences.clear_screen_sequence = capability(terminfo, "clear");
    sequences.normal_cursor_sequence = capability(terminfo, "cnorm");
    terminfo.del_curterm(terminfo.set_curterm(nullptr));
  }
  // The library stays loaded: what it allocated stays reachable through it.
  return sequences;
}

}  // namespace veko
