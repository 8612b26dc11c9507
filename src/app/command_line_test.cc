#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace veko {
namespace {

Request read(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "veko");
  return read_command_line(static_cast<int>(arguments.size()),
                           arguments.data());
}

TEST(CommandLineTest, OnlyALoneHelpOrVersionIsNotARun) {
  const struct {
    std::vector<const char*> arguments;
    Request request;
  } cases[] = {
      {{}, Request::Run},
      {{"--help"}, Request::Help},
      {{"--version"}, Request::Version},
      // Everything else is ignored, as it always was.
      {{"-h"}, Request::Run},
      {{"-v"}, Request::Run},
      {{"--HELP"}, Request::Run},
      {{"--help="}, Request::Run},
      {{"--help", "--help"}, Request::Run},
      {{"--version", "x"}, Request::Run},
      {{"x", "--help"}, Request::Run},
      {{"taglines.mr"}, Request::Run},
      {{""}, Request::Run},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.arguments) line += std::string(" [") + a + "]";
    EXPECT_EQ(read(c.arguments), c.request) << line;
  }
}

TEST(CommandLineTest, AProgramWithNoArgumentsAtAllIsARun) {
  EXPECT_EQ(read_command_line(0, nullptr), Request::Run);
}

TEST(CommandLineTest, TheTextsNameTheProgram) {
  EXPECT_EQ(version_text(veko_profile()), "veko 1.05\n");
  EXPECT_EQ(version_text(veko286_profile()), "veko286 1.05\n");
  const std::string help = help_text(veko286_profile());
  EXPECT_EQ(help.rfind("Usage: veko286 [--help | --version]\n", 0), 0u);
  EXPECT_NE(help.find("man veko286"), std::string::npos);
  EXPECT_NE(help.find("taglines.mr in the current directory"),
            std::string::npos);
  EXPECT_EQ(help.back(), '\n');
  for (const char c : help) {
    EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << int(c);
  }
}

}  // namespace
}  // namespace veko
