// The command line: a run, or the help or version text instead of one.
#ifndef VEKO_APP_COMMAND_LINE_H_
#define VEKO_APP_COMMAND_LINE_H_

#include <array>
#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/conventions.h"
#include "profile/build_profile.h"

namespace veko {

enum class Request {
  Run,
  Help,     // the only argument is --help, -h, or where the platform has it, /?
  Version,  // the only argument is --version or -V
  // A word that asks for help or the version among other arguments: the
  // run is refused, since whoever typed it did not ask for a scramble.
  Misplaced,
  // An option the program does not know, most likely a known one mistyped:
  // the run is refused for the same reason.
  UnknownOption,
};

struct CommandLine {
  Request request = Request::Run;
  // The argument that refuses the run, for Misplaced and UnknownOption.
  const char* refusing = nullptr;
};

// What the arguments `argv[1]` to `argv[argc - 1]` ask for under the
// platform's `conventions`. An option is an argument that begins with '-'
// (or where the platform has it, '/') and is more than that one character;
// "--" ends the options. Arguments that are no option ask for a run, which
// ignores them.
CommandLine read_command_line(int argc, const char* const* argv,
                              const HelpConventions& conventions);

// A text in pieces, written one after the other, so that showing it needs
// no memory beyond the program's own; pieces past the end are empty.
using TextPieces = std::array<std::string_view, 8>;

// The usage text that --help shows, and the version text of --version.
TextPieces help_text(const BuildProfile& profile,
                     const HelpConventions& conventions);
TextPieces version_text(const BuildProfile& profile);

// Does what the command line asks for: writes the help or version text to
// standard output, leaving the tagline file and the screen alone; refuses
// a misplaced help or version word or an unknown option on `errors`,
// touching nothing else; or does a run, which tells `errors` what goes
// wrong beside its report. Returns the exit status.
int follow_command_line(const BuildProfile& profile, int argc,
                        const char* const* argv, StandardError& errors);

// Does what the command line asks for, as follow_command_line() does with
// the system's standard error. Then, in a console that closes as the
// program ends, waits for a key (keep_lone_console_open()). Returns the
// exit status.
int run_command_line(const BuildProfile& profile, int argc,
                     const char* const* argv);

}  // namespace veko

#endif  // VEKO_APP_COMMAND_LINE_H_
