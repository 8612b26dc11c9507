// What a run says, as the C++ tests compare it: built from the program's
// own table of texts (app/messages.h), in code page 437 with LF line ends.
#ifndef VEKO_TESTS_REPORT_TEXTS_H_
#define VEKO_TESTS_REPORT_TEXTS_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/messages.h"

namespace veko::testing {

// `texts`, one after the other.
inline std::string joined(std::initializer_list<std::string_view> texts) {
  std::string text;
  for (const std::string_view piece : texts) text += piece;
  return text;
}

// `texts`, each written as a line.
inline std::string lines(std::initializer_list<std::string_view> texts) {
  std::string text;
  for (const std::string_view piece : texts) (text += piece) += '\n';
  return text;
}

// `text` as a terminal shows it, each LF as CR LF.
inline std::string crlf(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// The refusals of a missing file and of one with too many taglines.
inline std::string cannot_open() {
  return lines({kCannotOpenLine, kNextTimeLine});
}
inline std::string too_many() {
  return lines({kTooManyLine, kCannotHandleLine});
}

// A refusal or failure that leaves the file as it was: `line`, then the
// line that says so.
inline std::string not_scrambled(std::string_view line) {
  return lines({line, kNotScrambledLine});
}

// A step that failed, `step` of the table, for the reason `why`.
inline std::string unable(std::string_view step, std::string_view why) {
  return joined({step, kBecause}) + not_scrambled(why);
}

// The count line and what follows it before the write-back.
inline std::string found(std::size_t count) {
  return joined({kFoundBefore, std::to_string(count), kFoundAfter}) +
         (count > 1000 ? lines({kLeechLine}) : "") + lines({kRandomizingLine});
}

// What standard error gets of `program` for a misplaced help or version
// `word`, an unknown `option` and a standard output that failed `why`.
inline std::string misplaced(std::string_view program, std::string_view word) {
  return joined({program, kBecause, word, kMisplaced});
}
inline std::string unknown_option(std::string_view program,
                                  std::string_view option) {
  return joined(
      {program, kUnknownOption, option, kTryBefore, program, kTryAfter});
}
inline std::string output_failed(std::string_view program,
                                 std::string_view why) {
  return joined({program, kCannotWriteOutput, why, "\n"});
}

}  // namespace veko::testing

#endif  // VEKO_TESTS_REPORT_TEXTS_H_
