// The command line: a run, or the help or version text instead of one.
#ifndef VEKO_APP_COMMAND_LINE_H_
#define VEKO_APP_COMMAND_LINE_H_

#include <string>

#include "profile/build_profile.h"

namespace veko {

enum class Request {
  Run,
  Help,     // the only argument is --help
  Version,  // the only argument is --version
};

// What the arguments `argv[1]` to `argv[argc - 1]` ask for. Anything but a
// lone --help or --version asks for a run, which ignores its arguments.
Request read_command_line(int argc, const char* const* argv);

// The usage text that --help shows, and the version line of --version.
std::string help_text(const BuildProfile& profile);
std::string version_text(const BuildProfile& profile);

// Does what the command line asks for: writes the help or version text to
// standard output, leaving the tagline file and the screen alone, or does a
// run. Returns the exit status.
int run_command_line(const BuildProfile& profile, int argc,
                     const char* const* argv);

}  // namespace veko

#endif  // VEKO_APP_COMMAND_LINE_H_
