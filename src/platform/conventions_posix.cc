#include "platform/conventions.h"

namespace veko {

const HelpConventions& system_help_conventions() {
  static constexpr HelpConventions conventions = {
      false,
      "The manual page, man veko, tells of the tagline file and every "
      "message.\n"};
  return conventions;
}

TextEncoding system_lf_ascii_encoding() { return TextEncoding::Utf8; }

}  // namespace veko
