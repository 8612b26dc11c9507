#include "app/command_line.h"

#include "app/messages.h"
#include "app/run_end.h"
#include "app/scrambler.h"
#include "platform/process.h"
#include "platform/system_console.h"

namespace veko {
namespace {

constexpr std::string_view kDescription =
    "Scrambles the tagline file taglines.mr in the current directory: every "
    "run\nrewrites the file with its taglines in a new random order, brands "
    "the first\nshort tagline with the program's tag and shows one tagline "
    "picked at random.\nIts text may be code page 437 or UTF-8, and keeps its "
    "encoding and line ends.\n\n";
constexpr std::string_view kOptions =
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n\n";
constexpr std::string_view kOptionsWithSlash =
    "  /?, -h, --help  show this help and exit\n"
    "  -V, --version   show the version and exit\n\n";
constexpr std::string_view kOtherArguments =
    "Any other option refuses the run; other arguments are ignored. The exit\n"
    "status is 0 when the file was scrambled, 1 when it was not (it is then\n"
    "as it was), and 2 when it was scrambled but standard output failed.\n";
constexpr std::string_view kCopyright =
    "Copyright (c) 2026 the veko developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

bool is_help_word(std::string_view argument,
                  const HelpConventions& conventions) {
  return argument == "--help" || argument == "-h" ||
         (conventions.slash_options && argument == "/?");
}

bool is_version_word(std::string_view argument) {
  return argument == "--version" || argument == "-V";
}

// Whether `argument` is an option: more than its leading '-' or '/'.
bool is_option(std::string_view argument, const HelpConventions& conventions) {
  return argument.size() > 1 &&
         (argument[0] == '-' ||
          (conventions.slash_options && argument[0] == '/'));
}

// The first option before any "--" that the program does not know, or null.
const char* first_unknown_option(int argc, const char* const* argv,
                                 const HelpConventions& conventions) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (is_option(argument, conventions) &&
        !is_help_word(argument, conventions) && !is_version_word(argument))
      return argv[i];
  }
  return nullptr;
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

CommandLine read_command_line(int argc, const char* const* argv,
                              const HelpConventions& conventions) {
  if (const char* unknown = first_unknown_option(argc, argv, conventions))
    return {Request::UnknownOption, unknown};
  const char* const word = first_request_word(argc, argv, conventions);
  if (word == nullptr) return {Request::Run};
  if (argc != 2) return {Request::Misplaced, word};
  return {is_version_word(word) ? Request::Version : Request::Help};
}

TextPieces help_text(const BuildProfile& profile,
                     const HelpConventions& conventions) {
  return {"Usage: ",
          profile.program_name,
          conventions.slash_options ? " [/? | --help | --version]\n"
                                    : " [--help | --version]\n",
          kDescription,
          conventions.slash_options ? kOptionsWithSlash : kOptions,
          kOtherArguments,
          conventions.read_more};
}

TextPieces version_text(const BuildProfile& profile) {
  return {profile.program_name, " ", kVersion, "\n", kCopyright};
}

int follow_command_line(const BuildProfile& profile, int argc,
                        const char* const* argv, StandardError& errors) {
  const HelpConventions& conventions = system_help_conventions();
  TextPieces text;
  const CommandLine command_line = read_command_line(argc, argv, conventions);
  const std::string_view program = profile.program_name;
  switch (command_line.request) {
    case Request::Run:
      return run_scrambler(profile, errors);
    case Request::Help:
      text = help_text(profile, conventions);
      break;
    case Request::Version:
      text = version_text(profile);
      break;
    case Request::Misplaced:
      errors.write({program, kBecause, command_line.refusing, kMisplaced});
      return kNotScrambled;
    case Request::UnknownOption:
      errors.write({program, kUnknownOption, command_line.refusing, kTryBefore,
                    program, kTryAfter});
      return kNotScrambled;
  }
  std::string error;
  if (!write_pieces(text, error)) {
    report_output_failure(errors, profile, error);
    return kNotScrambled;
  }
  return kScrambled;
}

namespace {

// Standard error as the platform writes text there.
class SystemStandardError final : public StandardError {
 public:
  void write(std::initializer_list<std::string_view> pieces) override {
    write_standard_error(pieces);
  }
};

}  // namespace

int run_command_line(const BuildProfile& profile, int argc,
                     const char* const* argv) {
  SystemStandardError errors;
  const int status = follow_command_line(profile, argc, argv, errors);
  keep_lone_console_open(status);
  return status;
}

}  // namespace veko
