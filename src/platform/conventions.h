// How the platform's users ask a program for help, where they read more
// about it, and what their plain text files are.
#ifndef VEKO_PLATFORM_CONVENTIONS_H_
#define VEKO_PLATFORM_CONVENTIONS_H_

#include <string_view>

#include "text/text_encoding.h"

namespace veko {

struct HelpConventions {
  // Whether an option may begin with '/' as well as '-', as on DOS and
  // Windows, where "/?" asks for the help text.
  bool slash_options;
  // One or two lines, each ending in LF, that name where the tagline file
  // and every message are described on this platform.
  std::string_view read_more;
};

// The conventions of the platform the program was built for.
const HelpConventions& system_help_conventions();

// The encoding of a tagline file of ASCII text whose line ends are LF
// alone: UTF-8 where such a file is the system's own plain text, as on
// Linux; code page 437 where text files are DOS text files.
TextEncoding system_lf_ascii_encoding();

}  // namespace veko

#endif  // VEKO_PLATFORM_CONVENTIONS_H_
