#include "scramble/scramble.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "console/recording_console.h"
#include "tagfile/memory_file_system.h"

namespace veko {
namespace {

// Draws that return the given indices in turn.
DrawIndex scripted(std::deque<std::size_t> indices) {
  return [indices](std::size_t n) mutable {
    const std::size_t i = indices.front();
    indices.pop_front();
    EXPECT_LT(i, n == 0 ? 1 : n);
    return i;
  };
}

TaglineTable table_of(const std::vector<std::string_view>& records) {
  TaglineTable table;
  for (std::string_view record : records) table.append(record);
  return table;
}

TEST(ScrambleTest, WritesInTheOrderTheDrawsGive) {
  std::vector<std::string_view> slots = {"A\n", "B\n", "C\n", "D\n", "E\n"};
  std::string written;
  const auto chosen = scramble_records(
      slots, scripted({2, 3, 1, 2, 1, 0}),
      [&](std::string_view record, bool) { written += record; });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "C\n");
  EXPECT_EQ(written, "D\nB\nC\nE\nA\n");
}

TEST(ScrambleTest, RewritesTheFileInTextForm) {
  MemoryFileSystem files;
  files.files["t"] = "old";
  TaglineTable table = table_of({"one\n", "two\n", "last"});
  // "last" had no LF: written anywhere but last it gets a line end.
  const WriteResult result =
      scramble_to_file(table, scripted({0, 2, 0, 0}), files, "t");
  EXPECT_EQ(result.status, WriteStatus::Written);
  EXPECT_EQ(files.files["t"], "last\r\none\r\ntwo\r\n");
  EXPECT_EQ(*result.chosen, "one\n");
  EXPECT_EQ(files.pending, 0);
}

TEST(ScrambleTest, OneRecordIsTheChoiceAndTheWholeFile) {
  MemoryFileSystem files;
  TaglineTable table = table_of({"only"});
  const WriteResult result =
      scramble_to_file(table, scripted({0, 0}), files, "t");
  EXPECT_EQ(files.files["t"], "only");
  EXPECT_EQ(*result.chosen, "only");
}

TEST(ScrambleTest, NoRecordsDrawOnceAndEmptyTheFile) {
  MemoryFileSystem files;
  files.files["t"] = "\x1A";
  TaglineTable table;
  int draws = 0;
  const WriteResult result = scramble_to_file(
      table,
      [&](std::size_t) {
        ++draws;
        return std::size_t{0};
      },
      files, "t");
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(files.files["t"], "");
  EXPECT_FALSE(result.chosen);
}

TEST(ScrambleTest, AFailureLeavesTheFileAndNoTemporaryFile) {
  struct Fault {
    const char* name;
    void (*set)(MemoryFileSystem&);
    WriteStatus status;
  };
  const Fault faults[] = {
      {"cannot start", [](MemoryFileSystem& f) { f.begin_fails = true; },
       WriteStatus::CannotCreate},
      {"disk full", [](MemoryFileSystem& f) { f.write_fails_at = 5; },
       WriteStatus::CannotWrite},
      {"rename fails", [](MemoryFileSystem& f) { f.commit_fails = true; },
       WriteStatus::CannotWrite},
      {"changed meanwhile",
       [](MemoryFileSystem& f) { f.changed_before_commit = true; },
       WriteStatus::Changed},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    MemoryFileSystem files;
    files.files["t"] = "a\r\nb\r\n";
    fault.set(files);
    TaglineTable table = table_of({"a\n", "b\n"});
    const WriteResult result =
        scramble_to_file(table, scripted({0, 0, 0}), files, "t");
    EXPECT_EQ(result.status, fault.status);
    EXPECT_EQ(result.error.empty(), fault.status == WriteStatus::Changed);
    EXPECT_FALSE(result.chosen);
    EXPECT_EQ(files.files["t"], "a\r\nb\r\n");
    EXPECT_EQ(files.pending, 0);
  }
}

TEST(ScrambleTest, LargeRecordsCrossTheWriteBlocks) {
  MemoryFileSystem files;
  const std::string big(300000, 'x');
  const std::string line = big + "\n";
  TaglineTable table = table_of({line, "\n\n"});
  scramble_to_file(table, scripted({0, 1, 0}), files, "t");
  EXPECT_EQ(files.files["t"], "\r\n\r\n" + big + "\r\n");

  // A table of lines, as loading makes, is written without searching them.
  TaglineTable lines;
  for (std::string_view record :
       {std::string_view(line), std::string_view("a\n"), std::string_view(line),
        std::string_view("b")})
    lines.append_line(record);
  scramble_to_file(lines, scripted({0, 0, 0, 0, 0}), files, "t");
  // A last line without LF written anywhere but last gets a line end.
  EXPECT_EQ(files.files["t"], big + "\r\nb\r\n" + big + "\r\na\r\n");
}

TEST(ShowChosenTaglineTest, ShowsEachMarkerAsANewLine) {
  RecordingConsole console;
  show_chosen_tagline(console, "Roses are red\xE3Violets are blue\n");
  show_chosen_tagline(console, std::nullopt);
  std::string error;
  console.flush(error);
  EXPECT_EQ(console.output, "Roses are red\nViolets are blue\n");
}

}  // namespace
}  // namespace veko
