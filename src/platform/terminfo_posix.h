// The terminal's control sequences, from the terminfo database.
#ifndef VEKO_PLATFORM_TERMINFO_POSIX_H_
#define VEKO_PLATFORM_TERMINFO_POSIX_H_

#include <string>

namespace veko {

struct TerminalSequences {
  std::string hide_cursor_sequence;    // civis
  std::string clear_screen_sequence;   // clear: clears and homes the cursor
  std::string normal_cursor_sequence;  // cnorm
};

// Looks up the sequences of terminal type `term` for the terminal open on
// `fd`, padding expanded. A capability the terminal lacks stays empty, and
// all stay empty for a type that terminfo does not know.
TerminalSequences terminal_sequences(const char* term, int fd);

}  // namespace veko

#endif  // VEKO_PLATFORM_TERMINFO_POSIX_H_
