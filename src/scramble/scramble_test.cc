#include "scramble/scramble.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/fakes.h"
#include "tagfile/text_reader.h"

namespace veko {
namespace {

// Draws that return the given indices in turn.
auto scripted(std::deque<std::size_t> indices) {
  // The script must hold an index for every draw, as front() needs one left: one for the choice,
  // then one for each record written. The lambda keeps its own copy and uses it up, so it is
  // mutable.
  return [indices](std::size_t n) mutable {
    const std::size_t i = indices.front();
    indices.pop_front();
    // For n of 0 the index 0 is let through, because draw_chosen() draws even when there are no
    // records.
    EXPECT_LT(i, n == 0 ? 1 : n);
    return i;
  };
}

// Opens the file "t" of `files`, empty unless it is there, as a run does
// before it rewrites it.
void open_file(MemoryFileSystem& files) {
  files.files.try_emplace("t");
  EXPECT_TRUE(files.open_for_reading("t", [] {}).file);
}

// The table the program loads from a tagline file of `text`, but for the
// branding: the records where they lie in the one buffer the table holds.
TaglineTable table_of(const std::string& text) {
  MemoryFileSystem files;
  files.files["t"] = text;
  std::unique_ptr<ReadFile> file = files.open_for_reading("t", [] {}).file;
  Failure failure;
  TextReader reader;
  EXPECT_TRUE(reader.read(*file, system_allocator(), 0, failure));
  TaglineTable table;
  table.add_records(reader.next_records(table.free_slots()));
  table.hold(reader.take_bytes());
  return table;
}

// Draws that move no record, so that the records are written last first.
std::size_t last_slot(std::size_t n) { return n == 0 ? 0 : n - 1; }

TEST(ScrambleTest, WritesInTheOrderTheDrawsGive) {
  std::vector<std::string_view> slots = {"A\n", "B\n", "C\n", "D\n", "E\n"};
  // The first index chooses C. Of the five records, 3 then takes D and E moves into its slot; 1
  // takes B and E moves again, leaving A, E, C; 2 takes C, 1 takes E and 0 takes A.
  auto draw = scripted({2, 3, 1, 2, 1, 0});
  const auto chosen = draw_chosen(std::span(slots), draw);
  // Holds `draw` by reference, so it goes on in the script where draw_chosen() stopped, and `draw`
  // must outlive it.
  auto next = write_order(std::span(slots), draw);
  std::string written;
  for (std::size_t i = 0; i < slots.size(); ++i) written += next();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "C\n");
  EXPECT_EQ(written, "D\nB\nC\nE\nA\n");
}

TEST(ScrambleTest, RewritesTheFileInTextForm) {
  MemoryFileSystem files;
  files.files["t"] = "old";
  TaglineTable table = table_of("one\r\ntwo\nlast");
  // "last" had no LF: written anywhere but last it gets a line end.
  open_file(files);
  const WriteResult result =
      scramble_to_file(table, scripted({0, 2, 0, 0}), files, "t", {});
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(files.files["t"], "last\r\none\r\ntwo\r\n");
  EXPECT_EQ(*result.chosen, "one\n");
  EXPECT_EQ(files.pending, 0);
}

TEST(ScrambleTest, OneRecordIsTheChoiceAndTheWholeFile) {
  MemoryFileSystem files;
  TaglineTable table = table_of("only");
  open_file(files);
  const WriteResult result =
      scramble_to_file(table, scripted({0, 0}), files, "t", {});
  EXPECT_EQ(files.files["t"], "only");
  EXPECT_EQ(*result.chosen, "only");
}

TEST(ScrambleTest, NoRecordsDrawOnceAndEmptyTheFile) {
  MemoryFileSystem files;
  files.files["t"] = "\x1A";
  TaglineTable table;
  int draws = 0;
  open_file(files);
  const WriteResult result = scramble_to_file(table,
                                              [&](std::size_t) {
                                                ++draws;
                                                return std::size_t{0};
                                              },
                                              files, "t", {});
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(files.files["t"], "");
  EXPECT_FALSE(result.chosen);
}

TEST(ScrambleTest, AFailureLeavesTheFileAndNoTemporaryFile) {
  struct Fault {
    const char* name;
    void (*set)(MemoryFileSystem&);
    WriteStep step;
    FailureKind kind;
  };
  const Fault faults[] = {
      {"cannot start", [](MemoryFileSystem& f) { f.begin_fails = true; },
       WriteStep::Start, FailureKind::Failed},
      {"disk full", [](MemoryFileSystem& f) { f.write_fails_at = 5; },
       WriteStep::Write, FailureKind::Failed},
      {"rename fails", [](MemoryFileSystem& f) { f.commit_fails = true; },
       WriteStep::Write, FailureKind::Failed},
      {"changed meanwhile",
       [](MemoryFileSystem& f) { f.changed_before_commit = true; },
       WriteStep::Write, FailureKind::Changed},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    MemoryFileSystem files;
    files.files["t"] = "a\r\nb\r\n";
    fault.set(files);
    TaglineTable table = table_of("a\r\nb\r\n");
    open_file(files);
    const WriteResult result =
        scramble_to_file(table, scripted({0, 0, 0}), files, "t", {});
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.step, fault.step);
    EXPECT_EQ(result.failure->kind, fault.kind);
    EXPECT_EQ(result.failure->reason.empty(),
              fault.kind == FailureKind::Changed);
    EXPECT_FALSE(result.chosen);
    EXPECT_EQ(files.files["t"], "a\r\nb\r\n");
    EXPECT_EQ(files.pending, 0);
  }
}

TEST(ScrambleTest, WritesLongAndManyRecordsWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // with their LFs, in file order
  };
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i)
    many.push_back("line " + std::to_string(i) + "\n");
  many.back().pop_back();
  const std::string big(300000, 'x');
  const Case cases[] = {
      {"long lines", {big + "\n", "\n", "\n", big + "\n", "no LF"}},
      {"more lines than one write takes", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::string expected;
    for (const std::string& line : c.lines) text += line;
    // Written last first; the last line, without LF, gets a line end.
    for (auto line = c.lines.rbegin(); line != c.lines.rend(); ++line) {
      for (char byte : *line)
        expected += byte == '\n' ? "\r\n" : std::string(1, byte);
      if (line == c.lines.rbegin()) expected += "\r\n";
    }
    MemoryFileSystem files;
    TaglineTable table = table_of(text);
    ASSERT_EQ(table.size(), c.lines.size());
    open_file(files);
    EXPECT_FALSE(scramble_to_file(table, last_slot, files, "t", {}).failure);
    EXPECT_EQ(files.files["t"], expected);
  }
}

TEST(ShowChosenTaglineTest, ShowsEachMarkerAsANewLine) {
  RecordingConsole console;
  show_chosen_tagline(console, "Roses are red\xE3Violets are blue\n",
                      TextEncoding::CodePage437);
  // No choice writes nothing, not even a newline, so the output below comes from the first call
  // alone.
  show_chosen_tagline(console, std::nullopt, TextEncoding::CodePage437);
  std::string error;
  console.flush(error);
  EXPECT_EQ(console.output, "Roses are red\nViolets are blue\n");
}

TEST(ShowChosenTaglineTest, ShowsPiAsANewLineInAUtf8File) {
  RecordingConsole console;
  // The byte E3, the marker in code page 437, here begins characters such as the first one and the
  // one spelled out in bytes. They must come through whole, and only the two-byte pi becomes a
  // newline.
  show_chosen_tagline(console, "こんにちは\u03c0世界 \xE3\x81\x82\n",
                      TextEncoding::Utf8);
  std::string error;
  console.flush(error);
  EXPECT_EQ(console.output, "こんにちは\n世界 \xE3\x81\x82\n");
}

TEST(ScrambleTest, KeepsAUtf8FilesByteOrderMarkAndLineEnds) {
  const struct {
    TextForm form;
    std::string written;
  } cases[] = {
      {{TextEncoding::Utf8, true, true}, "\xEF\xBB\xBFlast\none\ntwo\n"},
      {{TextEncoding::Utf8, false, false}, "last\r\none\r\ntwo\r\n"},
      {{TextEncoding::Utf8, true, false}, "\xEF\xBB\xBFlast\r\none\r\ntwo\r\n"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    TaglineTable table = table_of("one\ntwo\nlast");
    open_file(files);
    scramble_to_file(table, scripted({0, 2, 0, 0}), files, "t", c.form);
    EXPECT_EQ(files.files["t"], c.written);
  }
  // With no tagline the byte-order mark is all there is.
  MemoryFileSystem files;
  TaglineTable table;
  open_file(files);
  scramble_to_file(table, scripted({0}), files, "t",
                   {TextEncoding::Utf8, true, true});
  EXPECT_EQ(files.files["t"], "\xEF\xBB\xBF");
}

}  // namespace
}  // namespace veko
