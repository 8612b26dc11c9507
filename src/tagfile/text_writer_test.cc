#include "tagfile/text_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace veko {
namespace {

// A replacement that keeps what it is given: the bytes, and where each
// piece of them lay.
class PieceRecorder : public FileReplacement {
 public:
  bool write(std::span<const WritePiece> pieces, Failure& failure) override {
    ++batches;
    EXPECT_LE(pieces.size(), 1024u);
    for (const WritePiece& piece : pieces) {
      written += piece.text();
      starts.push_back(piece.data);
    }
    if (fails) failure = {FailureKind::Failed, "No space left on device"};
    return !fails;
  }
  bool commit(Failure&) override { return true; }

  int batches = 0;
  std::string written;
  std::vector<const char*> starts;
  bool fails = false;
};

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
  PieceRecorder out;
  TextWriter writer(out);
  std::string expected;
  for (const std::string& record : records) {
    writer.write_record(record, false);
    const bool has_lf = record.back() == '\n';
    expected += record.substr(0, record.size() - (has_lf ? 1 : 0)) + "\r\n";
  }
  writer.write_record(records[0], true);
  expected += records[0];
  Failure failure;
  ASSERT_TRUE(writer.finish(failure));

  // Each record's text is a piece of its own, where the record lies; the
  // empty line's is none.
  std::size_t uncopied = 0;
  for (const std::string& record : records) {
    uncopied += std::count(out.starts.begin(), out.starts.end(), record.data());
  }
  EXPECT_GT(out.batches, 1);
  EXPECT_EQ(uncopied, records.size());
  EXPECT_EQ(out.written, expected);
}

TEST(TextWriterTest, AFailedWriteIsReportedAndDropsTheRest) {
  PieceRecorder out;
  out.fails = true;
  TextWriter writer(out);
  for (int i = 0; i < 2000; ++i) writer.write_record("line\n", false);
  Failure failure;
  EXPECT_FALSE(writer.finish(failure));
  EXPECT_EQ(failure.reason, "No space left on device");
  EXPECT_EQ(out.batches, 1);
}

}  // namespace
}  // namespace veko
