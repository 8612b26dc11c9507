#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/fakes.h"
#include "report_texts.h"

namespace veko {
namespace {

std::string joined(const TextPieces& pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

constexpr HelpConventions kUnix = {false, "See the manual.\n"};
constexpr HelpConventions kDos = {true, "See README.TXT.\n"};

// The help text of veko on each platform, as the program tests compare it
// with the built programs' help; DOS and Windows know /?.
struct HelpFixture {
  const char* name;
  bool slash_options;
};
constexpr HelpFixture kHelpFixtures[] = {{"help-veko-posix.txt", false},
                                         {"help-veko-windows.txt", true},
                                         {"help-veko-dos.txt", true}};

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VEKO_FIXTURE_DIR) + "/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Request read(const HelpConventions& conventions,
             std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "veko");
  return read_command_line(static_cast<int>(arguments.size()), arguments.data(),
                           conventions)
      .request;
}

TEST(CommandLineTest, OnlyALoneHelpOrVersionWordShowsItsText) {
  const struct {
    std::vector<const char*> arguments;
    Request unix_request;
    Request dos_request;
  } cases[] = {
      {{}, Request::Run, Request::Run},
      {{"--help"}, Request::Help, Request::Help},
      {{"-h"}, Request::Help, Request::Help},
      {{"/?"}, Request::Run, Request::Help},
      {{"--version"}, Request::Version, Request::Version},
      {{"-V"}, Request::Version, Request::Version},
      // Whoever typed one of them among other words asked for no run.
      {{"--help", "--version"}, Request::Misplaced, Request::Misplaced},
      {{"--help", "--help"}, Request::Misplaced, Request::Misplaced},
      {{"x", "--version"}, Request::Misplaced, Request::Misplaced},
      {{"taglines.mr", "-h"}, Request::Misplaced, Request::Misplaced},
      {{"/?", "x"}, Request::Run, Request::Misplaced},
      // Any other option is most likely one of them mistyped, and refuses
      // the run too, wherever it stands; '/' begins one on DOS and Windows.
      {{"-v"}, Request::UnknownOption, Request::UnknownOption},
      {{"-H"}, Request::UnknownOption, Request::UnknownOption},
      {{"--HELP"}, Request::UnknownOption, Request::UnknownOption},
      {{"--hlep"}, Request::UnknownOption, Request::UnknownOption},
      {{"--help="}, Request::UnknownOption, Request::UnknownOption},
      {{"--dry-run"}, Request::UnknownOption, Request::UnknownOption},
      {{"-?"}, Request::UnknownOption, Request::UnknownOption},
      {{"--help", "-x"}, Request::UnknownOption, Request::UnknownOption},
      {{"x", "--"}, Request::Run, Request::Run},
      {{"--", "-x"}, Request::Run, Request::Run},
      {{"/h"}, Request::Run, Request::UnknownOption},
      {{"/help"}, Request::Run, Request::UnknownOption},
      // Plain words are ignored, as they always were.
      {{"-"}, Request::Run, Request::Run},
      {{"/"}, Request::Run, Request::Run},
      {{"taglines.mr"}, Request::Run, Request::Run},
      {{"x", "y"}, Request::Run, Request::Run},
      {{""}, Request::Run, Request::Run},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.arguments) line += std::string(" [") + a + "]";
    EXPECT_EQ(read(kUnix, c.arguments), c.unix_request) << line;
    EXPECT_EQ(read(kDos, c.arguments), c.dos_request) << line;
  }
}

TEST(CommandLineTest, AProgramWithNoArgumentsAtAllIsARun) {
  EXPECT_EQ(read_command_line(0, nullptr, kUnix).request, Request::Run);
}

TEST(CommandLineTest, ARefusalNamesTheArgumentThatRefusesTheRun) {
  const char* const argv[] = {"veko", "x", "--version", "--hlep", "-V"};
  EXPECT_STREQ(read_command_line(5, argv, kUnix).refusing, "--hlep");
  EXPECT_STREQ(read_command_line(3, argv, kUnix).refusing, "--version");
}

TEST(CommandLineTest, ARefusedCommandLineIsToldOnStandardErrorAlone) {
  const struct {
    std::vector<const char*> arguments;
    std::string errors;
  } cases[] = {
      {{"veko", "x", "--version"}, testing::misplaced("veko", "--version")},
      {{"veko", "--hlep", "-V"}, testing::unknown_option("veko", "--hlep")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    RecordingStandardError errors;
    EXPECT_EQ(follow_command_line(veko_profile(),
                                  static_cast<int>(c.arguments.size()),
                                  c.arguments.data(), errors),
              1);
    EXPECT_EQ(errors.text, c.errors);
  }
}

TEST(CommandLineTest, TheVersionTextNamesTheProgramItsCopyrightAndLicence) {
  std::istringstream text(fixture("../../LICENSE"));
  std::string title, blank, copyright;
  std::getline(text, title);
  std::getline(text, blank);
  std::getline(text, copyright);
  EXPECT_EQ(title, "MIT License");
  const std::string version = joined(version_text(veko286_profile()));
  EXPECT_EQ(version.substr(0, version.find('\n') + 1), "veko286 1.05\n");
  EXPECT_NE(version.find("\n" + copyright + "\nLicense MIT: "),
            std::string::npos);
}

TEST(CommandLineTest, TheHelpTextIsEachPlatformsFixture) {
  // Where to read more is each platform's own, and ends the text; before
  // it the text is the same, its usage line naming the program.
  for (const BuildProfile* profile : {&veko_profile(), &veko286_profile()}) {
    for (const HelpFixture& f : kHelpFixtures) {
      std::string help = fixture(f.name);
      help.replace(help.find("veko"), 4, profile->program_name);
      const std::string before =
          joined(help_text(*profile, {f.slash_options, ""}));
      ASSERT_GT(help.size(), before.size()) << f.name;
      EXPECT_EQ(help.substr(0, before.size()), before) << f.name;
    }
  }
  EXPECT_EQ(joined(help_text(veko_profile(), system_help_conventions())),
            fixture("help-veko-posix.txt"));
}

TEST(CommandLineTest, TheHelpTextFitsTheScreenAndNamesWhereToReadMore) {
  for (const HelpConventions* conventions :
       {&kUnix, &kDos, &system_help_conventions()}) {
    const std::string help = joined(help_text(veko286_profile(), *conventions));
    EXPECT_NE(help.find(conventions->read_more), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
    std::size_t column = 0;
    for (const char c : help) {
      EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << int(c);
      column = c == '\n' ? 0 : column + 1;
      EXPECT_LT(column, 80u) << help;
    }
  }
}

}  // namespace
}  // namespace veko
