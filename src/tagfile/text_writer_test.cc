#include "tagfile/text_writer.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tagfile/text_form.h"

namespace veko {
namespace {

// A replacement that keeps the pieces it is given, as they are.
class PieceRecorder : public FileReplacement {
 public:
  bool write(std::span<const std::string_view> pieces,
             std::string& error) override {
    batches.emplace_back(pieces.begin(), pieces.end());
    if (fails) error = "No space left on device";
    return !fails;
  }
  bool commit(std::string&) override { return true; }

  std::vector<std::vector<std::string_view>> batches;
  bool fails = false;
};

TEST(TextWriterTest, HandsOverTheRecordsUncopiedWithEachLfAsCrLf) {
  // The last line of a file, without LF, written first; then many lines,
  // an empty one among them.
  std::vector<std::string> records = {"no LF"};
  for (int i = 0; i < 1500; ++i)
    records.push_back(i == 700 ? "\n" : "tagline " + std::to_string(i) + "\n");
  PieceRecorder out;
  TextWriter writer(out);
  std::string expected;
  for (const std::string& record : records) {
    writer.write_record(record, false);
    expected += record.back() == '\n'
                    ? record.substr(0, record.size() - 1) + "\r\n"
                    : record + "\r\n";
  }
  writer.write_record(records[0], true);
  expected += "no LF";
  std::string error;
  ASSERT_TRUE(writer.finish(error));

  std::string written;
  std::size_t record = 0;
  for (const auto& batch : out.batches) {
    EXPECT_LE(batch.size(), 1024u);
    for (std::string_view piece : batch) {
      written += piece;
      if (piece.data() == kLineEnd.data()) {
        ++record;
        continue;
      }
      // The record's own bytes, but its LF.
      const std::string& source = records[record % records.size()];
      EXPECT_EQ(piece.data(), source.data());
      EXPECT_EQ(piece.find('\n'), std::string_view::npos);
    }
  }
  EXPECT_GT(out.batches.size(), 1u);
  EXPECT_EQ(written, expected);
}

TEST(TextWriterTest, AFailedWriteIsReportedAndDropsTheRest) {
  PieceRecorder out;
  out.fails = true;
  TextWriter writer(out);
  for (int i = 0; i < 2000; ++i) writer.write_record("line\n", false);
  std::string error;
  EXPECT_FALSE(writer.finish(error));
  EXPECT_EQ(error, "No space left on device");
  EXPECT_EQ(out.batches.size(), 1u);
}

}  // namespace
}  // namespace veko
