#include "console/held_console.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fakes.h"

namespace veko {
namespace {

std::string released(RecordingConsole& console) {
  std::string error;
  EXPECT_TRUE(console.flush(error));
  return console.output;
}

TEST(HeldConsoleTest, KeepsWhatItIsGivenUntilTheRelease) {
  // A message built up for one write is gone, or changed, before the held
  // text is released; what comes out is what was written.
  for (const TextEncoding encoding :
       {TextEncoding::CodePage437, TextEncoding::Utf8}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    RecordingConsole console;
    HeldConsole held(console);
    auto message = std::make_unique<std::string>(
        "\n  A message long enough to live on the heap, \xB3 and more");
    held.write(*message);
    message->assign(message->size(), 'x');
    message.reset();
    std::string reused = "  and another, built in a string that is reused";
    held.write(reused);
    reused.assign("gone");
    held.write("\n");
    EXPECT_EQ(console.output, "");
    held.release(encoding);
    EXPECT_EQ(
        released(console),
        encoding == TextEncoding::Utf8
            ? "\n  A message long enough to live on the heap, \xE2\x94\x82"
              " and more  and another, built in a string that is "
              "reused\n"
            : "\n  A message long enough to live on the heap, \xB3"
              " and more  and another, built in a string that is "
              "reused\n");
    EXPECT_EQ(console.encoding, encoding);
  }
}

TEST(HeldConsoleTest, MoreThanItHoldsGoesOutAsItComesInCodePage437) {
  RecordingConsole console;
  HeldConsole held(console);
  std::string expected;
  for (int i = 0; i < 400; ++i) {
    std::string line = "line " + std::to_string(i) + " \xB3\n";
    held.write(line);
    expected += line;
    line.assign("changed");
  }
  held.release(TextEncoding::Utf8);
  EXPECT_EQ(released(console), expected);
}

TEST(HeldConsoleTest, AFlushLetsTheTextPassAtOnce) {
  RecordingConsole console;
  HeldConsole held(console);
  std::string first = "first \xB3 of a run that waits for its turn\n";
  held.write(first);
  first.assign("changed");
  std::string error;
  ASSERT_TRUE(held.flush(error));
  EXPECT_EQ(console.output, "first \xB3 of a run that waits for its turn\n");
  held.write("then \xB3\n");
  held.release(TextEncoding::Utf8);
  EXPECT_EQ(released(console),
            "first \xB3 of a run that waits for its turn\nthen \xB3\n");
  EXPECT_EQ(console.encoding, TextEncoding::Utf8);
}

TEST(WriteUtf8InEncodingTest, AReasonIsShownInTheEncodingOfTheRun) {
  // A system's reason in French, with a character code page 437 lacks and
  // a byte that is no UTF-8, longer than a piece of the conversion.
  const std::string reason =
      "Acc\xC3\xA8s refus\xC3\xA9 \xE2\x80\x99 \xFF, "
      "et encore \xC3\xA9\xC3\xA9\xC3\xA9 jusqu'au bout.";
  struct Case {
    TextEncoding encoding;
    std::string shown;
  };
  for (const Case& c :
       {Case{TextEncoding::Utf8, reason},
        Case{
            TextEncoding::CodePage437,
            "Acc\x8As refus\x82 ? ?, et encore \x82\x82\x82 jusqu'au bout."}}) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    RecordingConsole console;
    write_utf8_in_encoding(console, reason, c.encoding);
    EXPECT_EQ(released(console), c.shown);
  }
}

}  // namespace
}  // namespace veko
