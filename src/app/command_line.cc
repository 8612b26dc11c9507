#include "app/command_line.h"

#include "app/run_end.h"
#include "app/scrambler.h"
#include "platform/system_console.h"

namespace veko {
namespace {

constexpr std::string_view kDescription =
    "Scrambles the tagline file taglines.mr in the current directory: every "
    "run\nrewrites the file with its taglines in a new random order, brands "
    "the first\nshort tagline with the program's tag and shows one tagline "
    "picked at random.\n\n";
constexpr std::string_view kOptions =
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n\n";
constexpr std::string_view kOptionsWithSlash =
    "  /?, -h, --help  show this help and exit\n"
    "  -V, --version   show the version and exit\n\n";
constexpr std::string_view kOtherArguments =
    "Any other arguments are ignored. The exit status is 0 when the file was\n"
    "scrambled, 1 when it was not (it is then as it was), and 2 when it was\n"
    "scrambled but standard output failed.\n";
constexpr std::string_view kBugs = "Report bugs to <veko@example.org>.\n";
constexpr std::string_view kCopyright =
    "Copyright (c) 2026 the veko developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

bool is_help_word(std::string_view argument,
                  const HelpConventions& conventions) {
  return argument == "--help" || argument == "-h" ||
         (conventions.slash_question && argument == "/?");
}

bool is_version_word(std::string_view argument) {
  return argument == "--version" || argument == "-V";
}

// The first argument that asks for help or the version, or null.
const char* first_request_word(int argc, const char* const* argv,
                               const HelpConventions& conventions) {
  for (int i = 1; i < argc; ++i) {
    if (is_help_word(argv[i], conventions) || is_version_word(argv[i]))
      return argv[i];
  }
  return nullptr;
}

// Writes `pieces` to standard output. Returns false, with the system's
// reason in `error`, if a write failed.
bool write_pieces(const TextPieces& pieces, std::string& error) {
  for (const std::string_view piece : pieces) {
    if (!piece.empty() && !write_standard_output(piece, error)) return false;
  }
  return true;
}

}  // namespace

Request read_command_line(int argc, const char* const* argv,
                          const HelpConventions& conventions) {
  if (first_request_word(argc, argv, conventions) == nullptr)
    return Request::Run;
  if (argc != 2) return Request::Misplaced;
  return is_version_word(argv[1]) ? Request::Version : Request::Help;
}

TextPieces help_text(const BuildProfile& profile,
                     const HelpConventions& conventions) {
  return {"Usage: ",
          profile.program_name,
          conventions.slash_question ? " [/? | --help | --version]\n"
                                     : " [--help | --version]\n",
          kDescription,
          conventions.slash_question ? kOptionsWithSlash : kOptions,
          kOtherArguments,
          conventions.read_more,
          kBugs};
}

TextPieces version_text(const BuildProfile& profile) {
  return {profile.program_name, " ", kVersion, "\n", kCopyright};
}

int run_command_line(const BuildProfile& profile, int argc,
                     const char* const* argv) {
  const HelpConventions& conventions = system_help_conventions();
  TextPieces text;
  switch (read_command_line(argc, argv, conventions)) {
    case Request::Run:
      return run_scrambler(profile);
    case Request::Help:
      text = help_text(profile, conventions);
      break;
    case Request::Version:
      text = version_text(profile);
      break;
    case Request::Misplaced:
      write_standard_error(profile.program_name);
      write_standard_error(": ");
      write_standard_error(first_request_word(argc, argv, conventions));
      write_standard_error(
          " must be the only argument; the tagline file is left as it was\n");
      return kNotScrambled;
  }
  std::string error;
  if (!write_pieces(text, error)) {
    report_output_failure(profile, error);
    return kNotScrambled;
  }
  return kScrambled;
}

}  // namespace veko
