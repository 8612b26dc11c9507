// How the platform's users ask a program for help, and where they read
// more about it.
#ifndef VEKO_PLATFORM_CONVENTIONS_H_
#define VEKO_PLATFORM_CONVENTIONS_H_

#include <string_view>

namespace veko {

struct HelpConventions {
  // Whether "/?" asks for the help text too, as on DOS and Windows.
  bool slash_question;
  // One or two lines, each ending in LF, that name where the tagline file
  // and every message are described on this platform.
  std::string_view read_more;
};

// The conventions of the platform the program was built for.
const HelpConventions& system_help_conventions();

}  // namespace veko

#endif  // VEKO_PLATFORM_CONVENTIONS_H_
