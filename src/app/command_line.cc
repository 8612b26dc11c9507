#include "app/command_line.h"

#include <string_view>

#include "app/scrambler.h"
#include "console/console.h"

namespace veko {

Request read_command_line(int argc, const char* const* argv) {
  if (argc != 2) return Request::Run;
  const std::string_view argument = argv[1];
  if (argument == "--help") return Request::Help;
  if (argument == "--version") return Request::Version;
  return Request::Run;
}

std::string help_text(const BuildProfile& profile) {
  const std::string name(profile.program_name);
  return "Usage: " + name +
         " [--help | --version]\n"
         "Scrambles the tagline file taglines.mr in the current directory:\n"
         "rewrites it with its taglines in a new random order, brands the\n"
         "first short tagline with the program's tag and shows one tagline\n"
         "picked at random.\n"
         "\n"
         "  --help     show this help and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "Any other arguments are ignored. See man " +
         name + " for the tagline file\nand the messages.\n";
}

std::string version_text(const BuildProfile& profile) {
  return std::string(profile.program_name) + " " + std::string(kVersion) + "\n";
}

int run_command_line(const BuildProfile& profile, int argc,
                     const char* const* argv) {
  std::string text;
  switch (read_command_line(argc, argv)) {
    case Request::Run:
      return run_scrambler(profile);
    case Request::Help:
      text = help_text(profile);
      break;
    case Request::Version:
      text = version_text(profile);
      break;
  }
  std::string error;
  if (!write_standard_output(text, error)) {
    report_output_failure(profile, error);
    return kNotScrambled;
  }
  return kScrambled;
}

}  // namespace veko
