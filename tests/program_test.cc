// The built programs, run on real tagline files in scratch directories.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "report_texts.h"
#include "run_program.h"

namespace veko::testing {
namespace {

// The tests that loop over these names look up expected results by name, so a new entry also needs
// its own banner, .out and .file fixtures.
const char* const kPrograms[] = {"veko", "veko286"};

std::string fixture(const std::string& name) {
  return read_file(std::string(VEKO_FIXTURE_DIR) + "/" + name);
}

std::string banner(const std::string& program) {
  return fixture("banner-" + program + ".txt");
}

// The program's path goes in front of `args`, as run_program takes the first element both as the
// file to execute and as argv[0]. The clock is frozen because the tests compare output and the
// scrambled file byte for byte with stored fixtures.
ProgramRun run_in(const ScratchDir& dir, const std::string& program,
                  std::vector<std::string> args = {}) {
  args.insert(args.begin(), program_path(program));
  return run_program(args, dir.path(), faked_time_env());
}

TEST(ProgramTest, ScramblesTheFileAndReportsExactly) {
  const char* const cases[] = {"sample",
                               "edges",
                               "no-lf-boundary",
                               "empty",
                               "utf8",
                               "ascii-lf",
                               "utf8-invalid-last-byte",
                               "code-page-437-lf",
                               "utf8-bom-invalid-byte"};
  for (const std::string name : cases) {
    const std::string input = name == "sample" ? read_file(VEKO_SAMPLE)
                                               : fixture(name + "/taglines.mr");
    for (const std::string program : kPrograms) {
      SCOPED_TRACE(name + " with " + program);
      ScratchDir dir;
      write_file(dir / "taglines.mr", input);
      const ProgramRun run = run_in(dir, program);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, fixture(name + "/" + program + ".out"));
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(read_file(dir / "taglines.mr"),
                fixture(name + "/" + program + ".file"));
      EXPECT_EQ(dir.names(), std::vector<std::string>{"taglines.mr"});
    }
  }
}

TEST(ProgramTest, IgnoresArgumentsThatAreNoOptions) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", read_file(VEKO_SAMPLE));
  const ProgramRun run =
      run_in(dir, "veko", {"other.mr", "/?", "-", "--", "--hlep"});
  EXPECT_EQ(run.out, fixture("sample/veko.out"));
  EXPECT_EQ(read_file(dir / "taglines.mr"), fixture("sample/veko.file"));
}

TEST(ProgramTest, HelpAndVersionAreShownInsteadOfARun) {
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"veko", {"--help"}, 0, fixture("help-veko-posix.txt"), ""},
      {"veko", {"-h"}, 0, fixture("help-veko-posix.txt"), ""},
      {"veko", {"--version"}, 0, fixture("version-veko.txt"), ""},
      {"veko286", {"-V"}, 0, fixture("version-veko286.txt"), ""},
      // Asked for among other words, neither is shown and nothing is run.
      {"veko", {"--help", "--version"}, 1, "", misplaced("veko", "--help")},
      {"veko286", {"other.mr", "-V"}, 1, "", misplaced("veko286", "-V")},
      // A mistyped option asks for no run either.
      {"veko", {"--hlep"}, 1, "", unknown_option("veko", "--hlep")},
      {"veko286",
       {"other.mr", "-v", "--help"},
       1,
       "",
       unknown_option("veko286", "-v")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments[0]);
    ScratchDir dir;
    write_file(dir / "taglines.mr", read_file(VEKO_SAMPLE));
    const ProgramRun run = run_in(dir, c.program, c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(dir / "taglines.mr"), read_file(VEKO_SAMPLE));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taglines.mr"});
  }
}

TEST(ProgramTest, SaysWhenTheVersionCannotBeShown) {
  ScratchDir dir;
  const ProgramRun run =
      run_program({"/bin/sh", "-c", "exec \"$0\" --version >/dev/full",
                   program_path("veko")},
                  dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, output_failed("veko", "No space left on device"));
}

TEST(ProgramTest, RewritesAFileNamedInCapitals) {
  ScratchDir dir;
  write_file(dir / "TAGLINES.MR", read_file(VEKO_SAMPLE));
  const ProgramRun run = run_in(dir, "veko");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir / "TAGLINES.MR"), fixture("sample/veko.file"));
  // A rewrite that created the lower-case name beside the old one would give two entries here. The
  // test needs a file system that tells case apart.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"TAGLINES.MR"});
}

TEST(ProgramTest, RefusesAndLeavesTheFileAsItWas) {
  std::string many;
  for (int i = 0; i < 2001; ++i)
    many += "tagline " + std::to_string(i) + "\r\n";
  struct Case {
    const char* name;
    const char* file_name;  // null: no tagline file
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"no file", nullptr, "", cannot_open()},
      {"two names that differ in case", "Taglines.mr", "x\r\n", cannot_open()},
      {"2001 taglines", "taglines.mr", many,
       lines({kSearchingLine}) + too_many()},
      // Notepad's "Unicode", whose К (1A 04) holds the byte that ends a
      // DOS text.
      {"UTF-16", "taglines.mr",
       std::string("\xFF\xFE\x1A\x04\r\0\n\0a\0\r\0\n\0", 14),
       lines({kSearchingLine}) + not_scrambled(kUtf16Line)},
      {"UTF-32", "taglines.mr", std::string("\0\0\xFE\xFF\0\0\0a", 8),
       lines({kSearchingLine}) + not_scrambled(kUtf32Line)},
  };
  for (const Case& c : cases) {
    for (const std::string program : kPrograms) {
      SCOPED_TRACE(std::string(c.name) + " with " + program);
      ScratchDir dir;
      if (c.file_name != nullptr) write_file(dir / c.file_name, c.content);
      if (std::string(c.name) == "two names that differ in case")
        write_file(dir / "TAGLINES.MR", c.content);
      const auto before = dir.names();
      const ProgramRun run = run_in(dir, program);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, banner(program) + c.message);
      EXPECT_EQ(dir.names(), before);
      if (c.file_name != nullptr) {
        EXPECT_EQ(read_file(dir / c.file_name), c.content);
      }
    }
  }
}

TEST(ProgramTest, SaysWhenTheFileCannotBeRead) {
  ScratchDir dir;
  mkdir((dir / "taglines.mr").c_str(), 0755);
  const ProgramRun run = run_in(dir, "veko");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, banner("veko") + lines({kSearchingLine}) +
                         unable(kUnableToRead, "Is a directory"));
}

TEST(ProgramTest, CallsALeechOnlyAboveAThousandTaglines) {
  for (int count : {1000, 1001}) {
    SCOPED_TRACE(count);
    std::string lines;
    for (int i = 0; i < count; ++i)
      lines += "tagline " + std::to_string(i) + "\r\n";
    ScratchDir dir;
    write_file(dir / "taglines.mr", lines);
    const ProgramRun run = run_in(dir, "veko");
    EXPECT_NE(run.out.find(found(static_cast<std::size_t>(count))),
              std::string::npos);
    EXPECT_EQ(run.status, 0);
  }
}

// The second run works on the file the first one left: the first brands "one", and the second must
// pass over that and brand "two".
TEST(ProgramTest, EachRunBrandsTheNextShortTagline) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", "one\r\ntwo\r\n");
  run_in(dir, "veko");
  const std::string once = read_file(dir / "taglines.mr");
  run_in(dir, "veko");
  const std::string twice = read_file(dir / "taglines.mr");
  const std::string tag = "\xFE VEKO v1.05 \xFE\r\n";
  // A branded line is 20 bytes of 0xFF, the text, 20 more and the tag: 20 + 3 + 20 + 14 = 57 bytes
  // before the line end.
  const std::string one =
      std::string(20, '\xFF') + "one" + std::string(20, '\xFF') + tag;
  // Bytes 20 to 22 hold "one"; swapping them for "two" keeps the padding, as both words have three
  // letters.
  const std::string two = one.substr(0, 20) + "two" + one.substr(23);
  // The lines may come out in either order, so both are accepted; only which line is branded is
  // fixed.
  EXPECT_TRUE(once == one + "two\r\n" || once == "two\r\n" + one) << once;
  EXPECT_TRUE(twice == one + two || twice == two + one) << twice;
}

TEST(ProgramTest, ScramblesAFileWhoseNameIsTheLongestThereIs) {
  // A link leads to it: the new file's name beside it, longer still, is
  // cut to fit.
  ScratchDir dir;
  const std::string name(255, 'n');
  write_file(dir / name, "one\r\n");
  ASSERT_EQ(symlink(name.c_str(), (dir / "taglines.mr").c_str()), 0);
  const ProgramRun run = run_in(dir, "veko");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(dir / name), std::string(20, '\xFF') + "one" +
                                       std::string(20, '\xFF') +
                                       "\xFE VEKO v1.05 \xFE\r\n");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{name, "taglines.mr"}));
}

TEST(ProgramTest, KeepsTheFilesPermissions) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", "one\r\n");
  // Set explicitly so that the umask has no say. A file created anew with the common umask of 022
  // would get 0644 and fail the check.
  chmod((dir / "taglines.mr").c_str(), 0640);
  EXPECT_EQ(run_in(dir, "veko").status, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "taglines.mr").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the set-id and sticky bits along with the
  // permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace veko::testing
