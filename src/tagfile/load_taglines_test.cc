#include "tagfile/load_taglines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fakes.h"
#include "report_texts.h"
#include "scramble/random_source.h"
#include "tagfile/text_reader.h"

namespace veko {
namespace {

using testing::lines;

// The kind of `result`'s failure; none for a file that is loaded.
std::optional<FailureKind> failure_kind(const LoadResult& result) {
  // An optional lets one comparison tell a loaded file, which gives nullopt, from each kind of
  // failure, without reading a failure that is not there.
  if (!result.failure) return std::nullopt;
  return result.failure->kind;
}

// Owns everything it holds, so it outlives the table and console that load() creates for one run.
struct Loaded {
  LoadResult result;
  std::vector<std::string> records;
  std::string output;
};

Loaded load(MemoryFileSystem& files, Allocator& memory = system_allocator(),
            const BuildProfile& profile = veko_profile(),
            TextEncoding lf_ascii_encoding = TextEncoding::CodePage437) {
  RecordingConsole console;
  TaglineTable table;
  Loaded loaded{load_taglines(files, "taglines.mr", profile, lf_ascii_encoding,
                              console, memory, table),
                {},
                {}};
  for (std::size_t i = 0; i < table.size(); ++i)
    loaded.records.emplace_back(table[i]);
  std::string error;
  console.flush(error);
  loaded.output = console.output;
  return loaded;
}

// The block size limits how much one read gives, so a small one puts the ends of reads in the
// middle of lines. The default of 65536 takes the small files here in one piece.
Loaded load(const std::string& content, std::size_t read_block = 1 << 16) {
  MemoryFileSystem files;
  files.files["taglines.mr"] = content;
  files.read_block = read_block;
  return load(files);
}

// Long enough never to be branded, so the records are as read.
const std::string kLong = std::string(50, 'L');

TEST(LoadTaglinesTest, ReadsTheFileInTextForm) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> records;
  };
  const std::string a = kLong + "a", b = kLong + "b";
  const Case cases[] = {
      {"CR LF", a + "\r\n" + b + "\r\n", {a + "\n", b + "\n"}},
      {"LF", a + "\n" + b + "\n", {a + "\n", b + "\n"}},
      {"CR inside a line", kLong + "\rx\r\r\n", {kLong + "x\n"}},
      {"end of text", a + "\r\n\x1A" + b + "\r\n", {a + "\n"}},
      {"end of text in a line", a + "\x1A" + b, {a}},
      {"end of text after a line's start",
       a + "\n" + b + "\r\x1A",
       {a + "\n", b}},
      {"last line without LF", a + "\n" + b, {a + "\n", b}},
      {"long line",
       std::string(5000, 'x') + "\n" + a,
       {std::string(5000, 'x') + "\n", a}},
      {"zero byte",
       kLong + std::string("\0z\n", 3),
       {kLong + std::string("\0z\n", 3)}},
      {"empty", "", {}},
      {"end of text first", "\x1A" + a, {}},
      {"only CRs", "\r\r", {}},
      {"CR ending the text", a + "\r\n" + b + "\r", {a + "\n", b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t block :
         {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
      const Loaded loaded = load(c.content, block);
      EXPECT_FALSE(loaded.result.failure);
      EXPECT_EQ(loaded.result.count, c.records.size());
      EXPECT_EQ(loaded.records, c.records);

      // Counting, for a file too large for memory, finds as many.
      MemoryFileSystem files;
      files.files["taglines.mr"] = c.content;
      files.read_block = block;
      std::unique_ptr<ReadFile> file =
          files.open_for_reading("taglines.mr", [] {}).file;
      ASSERT_TRUE(file);
      Failure failure;
      const RecordCount counted =
          count_records(*file, system_allocator(), 2000, failure);
      EXPECT_TRUE(counted.counted);
      EXPECT_EQ(counted.count, c.records.size());
    }
  }
}

TEST(LoadTaglinesTest, BrandsTheFirstShortRecord) {
  const Loaded loaded = load(kLong + "\r\nshort\r\nalso short\r\n");
  ASSERT_EQ(loaded.result.count, 3u);
  EXPECT_EQ(loaded.records[0], kLong + "\n");
  // The text is centred in a field of 43 bytes: 19 of fill, 5 of "short", 19 of fill. The marker
  // and LF add 15, which makes the 58 bytes that the buffer tests below expect as room for a
  // branded record.
  EXPECT_EQ(loaded.records[1], std::string(19, '\xFF') + "short" +
                                   std::string(19, '\xFF') +
                                   "\xFE VEKO v1.05 \xFE\n");
  EXPECT_EQ(loaded.records[2], "also short\n");
}

// What decides is the number of records, not of bytes after the last line: text behind 0x1A and
// trailing CRs add none, so the table stays at 2000. A single "x" or an empty line, whose record
// is just an LF, is the 2001st.
TEST(LoadTaglinesTest, HoldsAtMost2000Records) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += kLong + "\r\n";
  EXPECT_EQ(load(lines).result.count, 2000u);
  EXPECT_EQ(load(lines + "\x1A" + "more\r\n").result.count, 2000u);
  EXPECT_EQ(load(lines + "\r\r").result.count, 2000u);
  EXPECT_EQ(failure_kind(load(lines + "x").result), FailureKind::TooMany);
  EXPECT_EQ(failure_kind(load(lines + "\r\n").result), FailureKind::TooMany);
}

TEST(LoadTaglinesTest, AFileMemoryCannotHoldIsStillRefusedForItsCount) {
  std::string lines;
  // Nine bytes a line make 18000 in all, more than twice the 8192 the allocator below gives, so
  // the file cannot be loaded and has to be counted in pieces.
  for (int i = 0; i < 2000; ++i) lines += "tagline\r\n";
  struct Case {
    std::string content;
    FailureKind kind;
  };
  // The same endings as in the test above, now telling two refusals apart: exactly 2000 records
  // leave only the size to blame, and one more makes it TooMany whatever the memory.
  const Case cases[] = {
      {lines, FailureKind::TooLarge},
      {lines + "\x1A" + "more\r\n", FailureKind::TooLarge},
      {lines + "\r\r", FailureKind::TooLarge},
      {lines + "x", FailureKind::TooMany},
      {lines + "\r\n", FailureKind::TooMany},
  };
  for (const Case& c : cases) {
    for (std::size_t block : {std::size_t{7}, std::size_t{1} << 16}) {
      SCOPED_TRACE(c.content.size());
      SCOPED_TRACE(block);
      MemoryFileSystem files;
      files.files["taglines.mr"] = c.content;
      files.read_block = block;
      SmallAllocator memory(8 << 10);  // less than the file
      EXPECT_EQ(failure_kind(load(files, memory).result), c.kind);
    }
  }

  // No memory even to count in, and a read that fails while counting.
  MemoryFileSystem files;
  // This file has 2001 records and would be TooMany if it could be counted. OutOfMemory therefore
  // shows that no count was made up when even the counting had no memory.
  files.files["taglines.mr"] = lines + "x";
  FailingAllocator none(1);
  EXPECT_EQ(failure_kind(load(files, none).result), FailureKind::OutOfMemory);
  // The error comes long before the 2001st record, so it must be reported as itself and not as
  // TooLarge or TooMany.
  files.read_fails_at = 100;
  SmallAllocator memory(8 << 10);
  const Loaded failed = load(files, memory);
  ASSERT_EQ(failure_kind(failed.result), FailureKind::Failed);
  EXPECT_EQ(failed.result.step, LoadStep::Read);
  EXPECT_EQ(failed.result.failure->reason, "Input/output error");
}

// U+00A0 is the character code page 437 has at 0xFF, the fill byte of a branded record. It takes
// two bytes in UTF-8, so `n` counts characters, not bytes.
std::string utf8_fill(std::size_t n) {
  std::string field;
  for (std::size_t i = 0; i < n; ++i) field += "\u00A0";
  return field;
}

TEST(LoadTaglinesTest, ReadsAUtf8FileWithoutItsByteOrderMark) {
  const std::string content =
      "\xEF\xBB\xBF"
      "Café\r\nこんにちは\n";
  // The field is 43 characters here, not bytes: "Café" counts as 4 though it takes 5 bytes,
  // leaving 39 of fill, with the odd one on the left. The second record is short too but stays as
  // it is, since only one is branded.
  const std::vector<std::string> records = {
      utf8_fill(20) + "Café" + utf8_fill(19) + "■ VEKO v1.05 ■\n",
      "こんにちは\n"};
  MemoryFileSystem files;
  files.files["taglines.mr"] = content;
  // The failure is set far beyond the few allocations of a load, so this allocator only serves to
  // record their sizes.
  FailingAllocator memory(1000);
  const Loaded loaded = load(files, memory);
  EXPECT_FALSE(loaded.result.failure);
  EXPECT_EQ(loaded.result.form.encoding, TextEncoding::Utf8);
  EXPECT_TRUE(loaded.result.form.byte_order_mark);
  EXPECT_FALSE(loaded.result.form.lf_line_ends);
  EXPECT_EQ(loaded.records, records);
  // The branded record, longer than the room before the text, has a
  // buffer of its own; without memory for it the file is refused.
  EXPECT_EQ(memory.sizes, (std::vector<std::size_t>{58 + content.size() + 1,
                                                    records[0].size()}));
  FailingAllocator no_more(2);
  const Loaded refused = load(files, no_more);
  EXPECT_EQ(failure_kind(refused.result), FailureKind::OutOfMemory);
  // The file had already been read when the second allocation failed, so this checks that the
  // table is emptied again.
  EXPECT_TRUE(refused.records.empty());
}

TEST(LoadTaglinesTest, ByteOrderMarkMakesAUtf8FileOfBytesThatAreNotUtf8) {
  // A line cut inside a character, as an editor that cuts at a byte count
  // leaves it: the byte left over counts as one character.
  const Loaded loaded = load(
      "\xEF\xBB\xBF"
      "caf\xC3\r\n" +
      kLong + "\r\n");
  EXPECT_FALSE(loaded.result.failure);
  EXPECT_EQ(loaded.result.form.encoding, TextEncoding::Utf8);
  EXPECT_TRUE(loaded.result.form.byte_order_mark);
  EXPECT_EQ(loaded.records,
            (std::vector<std::string>{
                utf8_fill(20) + "caf\xC3" + utf8_fill(19) + "■ VEKO v1.05 ■\n",
                kLong + "\n"}));
}

TEST(LoadTaglinesTest, RefusesUtf16AndUtf32Text) {
  const struct {
    std::string content;
    FailureKind kind;
  } cases[] = {
      // Notepad's "Unicode": К is 1A 04, the byte that ends a DOS text.
      {std::string("\xFF\xFE\x1A\x04\r\0\n\0a\0", 10), FailureKind::Utf16},
      {std::string("\xFE\xFF\0a\0\r\0\n", 8), FailureKind::Utf16},
      {std::string("\xFF\xFE\0\0a\0\0\0", 8), FailureKind::Utf32},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.files["taglines.mr"] = c.content;
    const Loaded loaded = load(files);
    EXPECT_EQ(failure_kind(loaded.result), c.kind);
    EXPECT_TRUE(loaded.records.empty());
    EXPECT_EQ(files.files["taglines.mr"], c.content);
  }
}

TEST(LoadTaglinesTest, TakesAnAsciiFileWithLfLineEndsInTheEncodingGiven) {
  const std::string content = "Short\n" + kLong + "\n";
  MemoryFileSystem files;
  files.files["taglines.mr"] = content;
  const Loaded loaded =
      load(files, system_allocator(), veko_profile(), TextEncoding::Utf8);
  EXPECT_EQ(loaded.result.form.encoding, TextEncoding::Utf8);
  EXPECT_TRUE(loaded.result.form.lf_line_ends);
  EXPECT_EQ(loaded.records[0],
            utf8_fill(19) + "Short" + utf8_fill(19) + "■ VEKO v1.05 ■\n");
}

// The encoding of a file refused for its count is that of its text,
// whether memory holds the file or not; where memory cannot hold it, or
// it is refused at its first records for being far past its limit, that
// of its records up to the first past the limit, whatever follows them.
TEST(LoadTaglinesTest, TellsTheEncodingOfAFileRefusedForItsCount) {
  struct Case {
    std::string line;
    TextEncoding encoding;
  };
  for (const Case& c : {Case{"Кот\r\n", TextEncoding::Utf8},
                        Case{"\x8A\r\n", TextEncoding::CodePage437}}) {
    std::string content;
    for (int i = 0; i < 2001; ++i) content += c.line;
    // More than the first piece read of a large file, not UTF-8.
    std::string far_past = content;
    while (far_past.size() <= TextReader::kFirstPiece) far_past += "\x8A\r\n";
    for (const std::string& text : {content, far_past}) {
      for (std::size_t largest : {std::size_t{8} << 10, std::size_t{1} << 20,
                                  std::size_t{16} << 20}) {
        SCOPED_TRACE(::testing::Message()
                     << text.size() << " bytes, memory " << largest);
        MemoryFileSystem files;
        files.files["taglines.mr"] = text;
        SmallAllocator memory(largest);
        const Loaded loaded = load(files, memory);
        EXPECT_EQ(failure_kind(loaded.result), FailureKind::TooMany);
        EXPECT_EQ(loaded.result.form.encoding, c.encoding);
      }
    }
  }
}

TEST(LoadTaglinesTest, CountingSkipsHolesAsTheZeroBytesTheyHold) {
  std::string many;
  for (int i = 0; i < 2001; ++i) many += "tagline\r\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::size_t count;
  };
  const Case cases[] = {
      {"between records", "a\r\n", "b\r\n", 2},
      {"before the first record", "", "b\r\n", 1},
      {"at the end, a record of its own", "a\r\n", "", 2},
      {"inside a record", "a", "b\r\n", 1},
      {"between a CR and its LF", "a\r", "\nb\r\n", 2},
      {"before too many records", "", many, 2001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool skips : {false, true}) {
      SparseFile file(c.before, 4096 * 3 + 1, c.after, skips);
      Failure failure;
      const RecordCount counted =
          count_records(file, system_allocator(), 2000, failure);
      EXPECT_TRUE(counted.counted);
      EXPECT_EQ(counted.count, c.count);
    }
    // A hole of a terabyte is skipped, never read.
    SparseFile file(c.before, std::uint64_t{1} << 40, c.after, true);
    Failure failure;
    EXPECT_EQ(count_records(file, system_allocator(), 2000, failure).count,
              c.count);
  }
  // A character cut by a hole is no character, the hole read or skipped.
  for (const bool skips : {false, true}) {
    SparseFile file("Caf\xC3", 4096 * 3 + 1, "\xA9\n", skips);
    Failure failure;
    EXPECT_EQ(
        count_records(file, system_allocator(), 2000, failure).check.encoding(),
        TextEncoding::CodePage437);
  }
}

TEST(LoadTaglinesTest, WritesTheSearchingLineOnlyWhenTheFileOpens) {
  EXPECT_EQ(load("x\n").output, lines({kSearchingLine}));
  MemoryFileSystem none;
  const Loaded missing = load(none);
  ASSERT_EQ(failure_kind(missing.result), FailureKind::NotFound);
  EXPECT_EQ(missing.result.step, LoadStep::Open);
  EXPECT_EQ(missing.result.failure->reason, "");
  EXPECT_EQ(missing.output, "");
}

TEST(LoadTaglinesTest, TellsAFileThatCannotBeHadFromAMissingOne) {
  struct Case {
    const char* name;
    void (*fault)(MemoryFileSystem&);
    FailureKind kind;
    std::string reason;
    std::string output;
  };
  const Case cases[] = {
      {"not to be opened", [](MemoryFileSystem& f) { f.open_fails = true; },
       FailureKind::Failed, "Permission denied", ""},
      // The wait is told: the file was found, only the turn is not had.
      {"held by another run",
       [](MemoryFileSystem& f) { f.held_by_another_run = true; },
       FailureKind::Busy, "", lines({kSearchingLine, kWaitingLine})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.files["taglines.mr"] = "x\n";
    c.fault(files);
    const Loaded loaded = load(files);
    ASSERT_EQ(failure_kind(loaded.result), c.kind);
    EXPECT_EQ(loaded.result.step, LoadStep::Open);
    EXPECT_EQ(loaded.result.failure->reason, c.reason);
    EXPECT_EQ(loaded.output, c.output);
  }
}

TEST(LoadTaglinesTest, AReadErrorIsNotTheEndOfTheFile) {
  MemoryFileSystem files;
  files.files["taglines.mr"] = kLong + "\n" + kLong + "\n";
  files.read_block = 10;
  // Byte 30 lies inside the first line of 50. Taken for the end of the file, the error would yield
  // a record of 30 letters instead of a failure.
  files.read_fails_at = 30;
  const Loaded loaded = load(files);
  ASSERT_EQ(failure_kind(loaded.result), FailureKind::Failed);
  EXPECT_EQ(loaded.result.step, LoadStep::Read);
  EXPECT_EQ(loaded.result.failure->reason, "Input/output error");
  EXPECT_TRUE(loaded.records.empty());
}

TEST(LoadTaglinesTest, ReadsTheFileIntoOneBufferOfItsSize) {
  // Room for the branded record, the file, and the byte that finds its end.
  const std::string content = kLong + "\r\nshort\r\n" + kLong;
  for (std::size_t block : {std::size_t{7}, content.size()}) {
    SCOPED_TRACE(block);
    MemoryFileSystem files;
    files.files["taglines.mr"] = content;
    files.read_block = block;
    FailingAllocator memory(1000);
    EXPECT_EQ(load(files, memory).result.count, 3u);
    // The content is 109 bytes, so a single block of 168 is expected, even when it is filled 7
    // bytes at a time.
    EXPECT_EQ(memory.sizes, std::vector<std::size_t>{58 + content.size() + 1});
  }
}

TEST(LoadTaglinesTest, GrowsPastAStaleSizeAndReportsRunningOutOfMemory) {
  // The branded record is made before the buffer grows and must move too.
  std::string content = "short\r\n";
  std::vector<std::string> records = {std::string(19, '\xFF') + "short" +
                                      std::string(19, '\xFF') +
                                      "\xFE VEKO v1.05 \xFE\n"};
  for (int i = 0; i < 100; ++i) {
    content += kLong + std::to_string(i) + "\r\n";
    records.push_back(kLong + std::to_string(i) + "\n");
  }
  struct Case {
    std::size_t fails_at;  // 1: the first block; 2: growing it
    std::optional<FailureKind> kind;
  };
  // Stopping at the first or second allocation covers both places where memory can run out. The
  // run that succeeds then checks each record, so a view left pointing into the old buffer after
  // growing would show.
  for (const Case& c :
       {Case{1, FailureKind::OutOfMemory}, Case{2, FailureKind::OutOfMemory},
        Case{1000, std::nullopt}}) {
    SCOPED_TRACE(c.fails_at);
    MemoryFileSystem files;
    files.files["taglines.mr"] = content;
    // The file has grown since it was opened.
    files.size_hint = 10;
    FailingAllocator memory(c.fails_at);
    const Loaded loaded = load(files, memory);
    EXPECT_EQ(failure_kind(loaded.result), c.kind);
    if (!c.kind) {
      EXPECT_EQ(loaded.records, records);
    }
  }
}

// The records of `text` by the rules of the text form, one line at a time.
std::vector<std::string> records_of(const std::string& text) {
  std::vector<std::string> records;
  std::string record;
  for (const char c : text) {
    // A CR is dropped wherever it stands, so a lone one joins its neighbours: "aa\rb\n" gives
    // "aab\n". 0x1A is not handled, which holds only because the texts made below never contain
    // it.
    if (c != '\r') record += c;
    // The LF stays as the record's last byte. A moved-from string has no specified content, so it
    // is cleared before the next record is gathered.
    if (c == '\n') records.push_back(std::move(record)), record.clear();
  }
  if (!record.empty()) records.push_back(record);
  return records;
}

// Short lines are made records many at a time where the processor has a
// scan for it: every mix of line ends, wherever they fall, gives the same
// records as the rules do, taken all at once or a few at a time.
TEST(TextReaderTest, MakesTheRecordsOfEveryMixOfLineEnds) {
  const char* const ends[] = {"\r\n", "\n", "\r\n", "\n", "\r", "\r\r\n"};
  // The scramble's own generator, seeded alike on every run.
  RandomSource source(17);
  const auto random = [&] { return source.next(); };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int lines = static_cast<int>(random() % 40);
    for (int i = 0; i < lines; ++i) {
      // Mostly short lines, now and then one longer than a window, or than
      // the windows a long line is looked at in before its blocks; some
      // with control characters that a scan may take for a line end.
      const std::size_t length = random() % 32 == 0  ? random() % 3000
                                 : random() % 8 == 0 ? random() % 200
                                                     : random() % 12;
      std::string line(length, static_cast<char>('a' + i % 26));
      if (length > 0 && random() % 4 == 0)
        line[random() % length] = "\t\x01\x0C\x0E"[random() % 4];
      text += line;
      text += ends[random() % (round % 2 == 0 ? 6 : 4)];
    }
    if (random() % 2 == 0) text += "tail";
    SCOPED_TRACE(text);
    for (const std::size_t batch : {std::size_t{2000}, std::size_t{3}}) {
      MemoryFileSystem files;
      files.files["t"] = text;
      std::unique_ptr<ReadFile> file = files.open_for_reading("t", [] {}).file;
      ASSERT_TRUE(file);
      Failure failure;
      TextReader reader;
      ASSERT_TRUE(reader.read(*file, system_allocator(), 0, failure));
      std::vector<std::string> records;
      std::vector<std::string_view> taken(batch);
      for (std::size_t count; (count = reader.next_records(taken)) > 0;)
        records.insert(records.end(), taken.begin(),
                       taken.begin() + static_cast<std::ptrdiff_t>(count));
      EXPECT_EQ(records, records_of(text));
    }
  }
}

}  // namespace
}  // namespace veko
