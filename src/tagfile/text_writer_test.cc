#include "tagfile/text_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/fakes.h"

namespace veko {
namespace {

TEST(TextWriterTest, HandsOverEveryRecordUncopiedWithEachLfAsCrLf) {
  // The last line of a file, without LF, written first; then many lines,
  // long and short, an empty one among them.
  const std::string kLong(300, 'L');
  std::vector<std::string> records = {kLong + "no LF"};
  for (int i = 0; i < 3000; ++i) {
    const std::string text = "tagline " + std::to_string(i);
    records.push_back(i == 700 ? "\n" : (i % 3 ? text : kLong + text) + "\n");
  }
  records.push_back("short, no LF");
  RecordingReplacement out;
  TextWriter writer(out);
  std::string expected;
  for (const std::string& record : records) {
    const bool has_lf = record.back() == '\n';
    expected += record.substr(0, record.size() - (has_lf ? 1 : 0)) + "\r\n";
  }
  // Every record, then the first again as the last line, which keeps its
  // lack of LF.
  auto next = [&records, i = std::size_t{0}]() mutable {
    return std::string_view(records[i++]);
  };
  writer.write_records(records.size(), next, false);
  writer.write_records(
      1, [&] { return std::string_view(records[0]); }, true);
  expected += records[0];
  ASSERT_FALSE(writer.finish());

  // Each record's text is a piece of its own, where the record lies; the
  // empty line's is none.
  std::size_t uncopied = 0;
  for (const std::string& record : records) {
    uncopied += std::count(out.starts.begin(), out.starts.end(), record.data());
  }
  EXPECT_GT(out.batches, 1);
  EXPECT_LE(out.largest_batch, 1024u);
  EXPECT_EQ(uncopied, records.size());
  EXPECT_EQ(out.written, expected);
}

TEST(TextWriterTest, AFailedWriteIsReportedAndDropsTheRest) {
  RecordingReplacement out;
  out.fails = true;
  TextWriter writer(out);
  writer.write_records(
      2000, [] { return std::string_view("line\n"); }, false);
  const std::optional<Failure> failure = writer.finish();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, "No space left on device");
  EXPECT_EQ(out.batches, 1);
  EXPECT_LE(out.largest_batch, 1024u);
}

}  // namespace
}  // namespace veko
