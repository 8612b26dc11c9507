#include "platform/conventions.h"

namespace veko {

const HelpConventions& system_help_conventions() {
  static constexpr HelpConventions conventions = {
      true,
      "README.TXT in DOC\\VEKO, or beside the program, tells of the tagline "
      "file\nand every message.\n"};
  return conventions;
}

TextEncoding system_lf_ascii_encoding() { return TextEncoding::CodePage437; }

}  // namespace veko
