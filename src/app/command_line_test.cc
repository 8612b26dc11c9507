#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace veko {
namespace {

std::string joined(const TextPieces& pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

constexpr HelpConventions kUnix = {false, "See the manual.\n"};
constexpr HelpConventions kDos = {true, "See README.TXT.\n"};

Request read(const HelpConventions& conventions,
             std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "veko");
  return read_command_line(static_cast<int>(arguments.size()), arguments.data(),
                           conventions);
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
      // Everything else is ignored, as it always was.
      {{"-v"}, Request::Run, Request::Run},
      {{"-H"}, Request::Run, Request::Run},
      {{"--HELP"}, Request::Run, Request::Run},
      {{"--hlep"}, Request::Run, Request::Run},
      {{"--help="}, Request::Run, Request::Run},
      {{"/h"}, Request::Run, Request::Run},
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
  EXPECT_EQ(read_command_line(0, nullptr, kUnix), Request::Run);
}

TEST(CommandLineTest, TheVersionTextNamesTheProgramItsCopyrightAndLicence) {
  std::ifstream licence(VEKO_FIXTURE_DIR "/../../LICENSE");
  std::stringstream text;
  text << licence.rdbuf();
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

TEST(CommandLineTest, TheHelpTextFitsTheScreenAndNamesWhereToReadMore) {
  for (const HelpConventions* conventions :
       {&kUnix, &kDos, &system_help_conventions()}) {
    const std::string help = joined(help_text(veko286_profile(), *conventions));
    EXPECT_EQ(help.rfind(conventions->slash_question
                             ? "Usage: veko286 [/? | --help | --version]\n"
                             : "Usage: veko286 [--help | --version]\n",
                         0),
              0u);
    EXPECT_NE(help.find(conventions->read_more), std::string::npos);
    EXPECT_NE(help.find("every run\nrewrites the file"), std::string::npos);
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
