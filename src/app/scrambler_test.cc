#include "app/scrambler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "console/held_console.h"
#include "platform/fakes.h"
#include "report_texts.h"

namespace veko {
namespace {

using testing::cannot_open;
using testing::found;
using testing::joined;
using testing::lines;
using testing::not_scrambled;
using testing::output_failed;
using testing::too_many;
using testing::unable;

// Binary mode keeps the bytes and line ends as stored, since the output is compared byte for byte.
// A fixture that cannot be opened gives an empty string, not an error.
std::string banner(const std::string& program) {
  std::ifstream in(
      std::string(VEKO_FIXTURE_DIR) + "/banner-" + program + ".txt",
      std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The first line has 47 characters, too many for the fill field of either profile, so "Second" is
// the first that can be branded. "Third" has no line end and gains one when it is written back.
const std::string kFile =
    "The first tagline, too long to be branded here.\r\nSecond\r\nThird";

// The file after a run with the seed below.
std::string scrambled(const BuildProfile& profile) {
  // The 7 is "Second" with its LF. A tag of 14 characters gives (59 - 7 - 14) / 2 = 19 fill bytes
  // before the text and 43 - 19 - 6 = 18 after it; a tag of 15 gives 18 and 18.
  const std::size_t before = (59 - 7 - profile.tag_text.size()) / 2;
  const std::string tag(profile.tag_text);
  // "Third" is short enough too but stays plain although it now comes first: branding follows the
  // order of the file as read, not the shuffled one.
  return "Third\r\n" + std::string(before, '\xFF') + "Second" +
         std::string(profile.fill_width() - before - 6, '\xFF') + tag +
         "\r\nThe first tagline, too long to be branded here.\r\n";
}

struct Scene {
  int status;
  RecordingConsole console;
  RecordingStandardError errors;
  MemoryFileSystem files;
};

// The clock's low 16 bits, 40000, are the seed.
constexpr std::int64_t kSeedTime = 7 * 65536 + 40000;

void run(Scene& r, const BuildProfile& profile = veko_profile()) {
  FixedClock clock(kSeedTime);
  r.status = run_scrambler(
      profile, {r.console, r.errors, r.files, clock, system_allocator()});
}

TEST(RunScramblerTest, ReportsAScrambleAndShowsTheChosenTagline) {
  struct Case {
    const BuildProfile& profile;
    std::string tag;
  };
  for (const Case& c : {Case{veko_profile(), "\xFE VEKO v1.05 \xFE"},
                        Case{veko286_profile(), "\xFE VEKO\xFD v1.05 \xFE"}}) {
    SCOPED_TRACE(c.profile.program_name);
    Scene r;
    r.files.files["taglines.mr"] = kFile;
    run(r, c.profile);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console.output, banner(std::string(c.profile.program_name)) +
                                    lines({kSearchingLine}) + found(3) +
                                    lines({kScrambledLine}) + "\n" + c.tag +
                                    " Third");
    EXPECT_EQ(r.files.files["taglines.mr"], scrambled(c.profile));
    EXPECT_EQ(r.console.controls, "[hide][clear][normal]");
  }
}

TEST(RunScramblerTest, RefusesWithTwoLinesAndLeavesTheFile) {
  std::string many;
  for (int i = 0; i < 2001; ++i) many += "x\r\n";
  struct Case {
    const char* name;
    bool present;
    std::string content;
    bool read_fails;
    std::string message;
  };
  const Case cases[] = {
      {"missing", false, "", false, cannot_open()},
      {"too many", true, many, false, lines({kSearchingLine}) + too_many()},
      {"read error", true, kFile, true,
       lines({kSearchingLine}) + unable(kUnableToRead, "Input/output error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene r;
    if (c.present) r.files.files["taglines.mr"] = c.content;
    if (c.read_fails) r.files.read_fails_at = 10;
    run(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console.output, banner("veko") + c.message);
    EXPECT_EQ(r.errors.text, "");
    if (c.present) {
      EXPECT_EQ(r.files.files["taglines.mr"], c.content);
    }
    EXPECT_EQ(r.console.controls, "[hide][clear][normal]");
  }
}

TEST(RunScramblerTest, LeavesTheFileToAnotherRunOrProgram) {
  struct Case {
    const char* name;
    void (*fault)(MemoryFileSystem&);
    std::string message;
    std::string errors = "";
  };
  const Case cases[] = {
      // A file that is there but cannot be opened has its reason told on
      // standard error.
      {"there but not to be opened",
       [](MemoryFileSystem& f) { f.open_fails = true; }, cannot_open(),
       "veko: taglines.mr: Permission denied\n"},
      {"held by another run",
       [](MemoryFileSystem& f) { f.held_by_another_run = true; },
       lines({kSearchingLine, kWaitingLine}) + not_scrambled(kInUseByRunLine)},
      {"changed while scrambled",
       [](MemoryFileSystem& f) { f.changed_before_commit = true; },
       lines({kSearchingLine}) + found(3) + not_scrambled(kChangedLine)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene r;
    r.files.files["taglines.mr"] = kFile;
    c.fault(r.files);
    run(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console.output, banner("veko") + c.message);
    EXPECT_EQ(r.errors.text, c.errors);
    EXPECT_EQ(r.files.files["taglines.mr"], kFile);
    EXPECT_EQ(r.files.pending, 0);
    EXPECT_EQ(r.console.controls, "[hide][clear][normal]");
  }
}

TEST(RunScramblerTest, ARunThatWaitsForItsTurnShowsItWhileItWaits) {
  RecordingConsole console;
  RecordingStandardError errors;
  WatchedFileSystem files(console);
  files.files["taglines.mr"] = kFile;
  files.held_for_a_while = true;
  FixedClock clock(kSeedTime);
  const int status = run_scrambler(
      veko_profile(), {console, errors, files, clock, system_allocator()});
  const std::string waited =
      banner("veko") + lines({kSearchingLine, kWaitingLine});
  EXPECT_EQ(files.shown_while_waiting, waited);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(console.output, waited + found(3) + lines({kScrambledLine}) +
                                "\n\xFE VEKO v1.05 \xFE Third");
  EXPECT_EQ(files.files["taglines.mr"], scrambled(veko_profile()));
}

TEST(RunScramblerTest, CallsALeechAboveAThousandTaglines) {
  for (int count : {1000, 1001}) {
    SCOPED_TRACE(count);
    Scene r;
    for (int i = 0; i < count; ++i) r.files.files["taglines.mr"] += "x\r\n";
    run(r);
    const std::string count_line =
        joined({kFoundBefore, std::to_string(count), kFoundAfter});
    EXPECT_NE(r.console.output.find(count_line +
                                    (count > 1000 ? lines({kLeechLine}) : "") +
                                    lines({kRandomizingLine})),
              std::string::npos);
  }
}

TEST(RunScramblerTest, AnEmptyFileIsScrambledToNothing) {
  Scene r;
  r.files.files["taglines.mr"] = "\x1A";
  run(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console.output.substr(banner("veko").size()),
            lines({kSearchingLine}) + found(0) + lines({kScrambledLine}) +
                "\n\xFE VEKO v1.05 \xFE ");
  EXPECT_EQ(r.files.files["taglines.mr"], "");
}

TEST(RunScramblerTest, AFailedWriteBackSaysSoAndKeepsTheFile) {
  Scene r;
  r.files.files["taglines.mr"] = kFile;
  r.files.write_fails_at = 3;
  run(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console.output.substr(banner("veko").size()),
            lines({kSearchingLine}) + found(3) +
                unable(kUnableToWrite, "No space left on device"));
  EXPECT_EQ(r.files.files["taglines.mr"], kFile);
  EXPECT_EQ(r.files.pending, 0);
}

TEST(RunScramblerTest, AFailingStandardOutputDoesNotStopTheScramble) {
  Scene r;
  r.files.files["taglines.mr"] = kFile;
  r.console.output_fails = true;
  run(r);
  EXPECT_EQ(r.status, kOutputFailed);
  EXPECT_EQ(r.errors.text, output_failed("veko", "Broken pipe"));
  EXPECT_EQ(r.files.files["taglines.mr"], scrambled(veko_profile()));
}

TEST(RunScramblerTest, TheFirstTextWaitsForTheEncodingOfTheFileWhereItMust) {
  // The banner and the searching line of a run on a UTF-8 file are held
  // until it is read and then written in UTF-8, unless the console shows
  // them alike in either encoding: then they go out at once, as they are.
  const std::string first = banner("veko") + lines({kSearchingLine});
  RecordingConsole utf8;
  write_in_encoding(utf8, first, TextEncoding::Utf8);
  std::string error;
  ASSERT_TRUE(utf8.flush(error));
  Scene waiting;
  Scene at_once;
  at_once.console.text_waits = false;
  for (Scene* r : {&waiting, &at_once}) {
    r->files.files["taglines.mr"] = "Caf\xC3\xA9 au lait\r\nSecond\r\n";
    run(*r);
    EXPECT_EQ(r->status, 0);
  }
  ASSERT_EQ(waiting.console.output.substr(0, utf8.output.size()), utf8.output);
  EXPECT_EQ(at_once.console.output,
            first + waiting.console.output.substr(utf8.output.size()));
  EXPECT_EQ(at_once.files.files["taglines.mr"],
            waiting.files.files["taglines.mr"]);
}

}  // namespace
}  // namespace veko
