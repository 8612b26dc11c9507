// The terminal's control sequences, from the terminfo database.
#ifndef VEKO_PLATFORM_TERMINFO_POSIX_H_
#define VEKO_PLATFORM_TERMINFO_POSIX_H_

#include <string>
#include <string_view>

namespace veko {

struct TerminalSequences {
  std::string hide_cursor_sequence;    // civis
  std::string clear_screen_sequence;   // clear: clears and homes the cursor
  std::string normal_cursor_sequence;  // cnorm
};

// Looks up the sequences of terminal type `term` for the terminal open on
// `fd` in the terminfo database, padding expanded as the terminfo library
// expands it for that terminal's speed. A capability the terminal lacks
// stays empty, and all stay empty for a type that the database does not
// know, or one that is generic or a hard-copy terminal.
TerminalSequences terminal_sequences(const char* term, int fd);

// Sets `sequences` to those of the compiled terminfo entry `entry` (the
// format of term(5), extended names left out) for a terminal whose output
// speed is `baud_rate` bits a second (0 or -1 where it is not known: no
// padding). Returns false, all left empty, for an entry that is cut short
// or malformed.
bool sequences_from_entry(std::string_view entry, long baud_rate,
                          TerminalSequences& sequences);

}  // namespace veko

#endif  // VEKO_PLATFORM_TERMINFO_POSIX_H_
