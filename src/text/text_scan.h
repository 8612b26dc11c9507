// The scans that pass over long runs of a tagline file's text. Each
// processor the program is built for has its own source, chosen by CMake:
// text_scan_x86_64.cc looks at sixteen bytes at a time with the SSE2 that
// every x86-64 processor has, and at thirty-two with AVX2 where the
// processor has it; text_scan_portable.cc, for every other processor, is
// plain C++ that looks at four bytes at a time in a 32-bit word
// (text_scan_words.h), and text_scan_dos.cc the same for the DOS programs,
// whose text lies beyond the first 64 KiB of their data segment.
#ifndef VEKO_TEXT_TEXT_SCAN_H_
#define VEKO_TEXT_TEXT_SCAN_H_

#include <cstddef>
#include <string_view>

namespace veko {

// Makes records of the lines from `next` on that end in LF or CR LF and
// hold no other CR, each as TextReader::next_record() makes it: a CR LF
// becomes an LF in the CR's place, and the record ends with that LF.
// Stores them in records[0, most) and moves `next` past them; stops
// early, leaving the rest to the caller, at a line of another kind, a
// long one or the last few bytes before `end`. Returns how many it made.
std::size_t take_short_lines(char*& next, char* end, std::string_view* records,
                             std::size_t most);

// Returns the first byte from 0x80 on in [p, end), or `end`.
const char* find_high_byte(const char* p, const char* end);

// Returns the first CR or LF in [p, end), or `end`.
char* find_line_end(char* p, char* end);
// The same, for a line that is likely long: its first bytes are looked at
// as those that follow them are.
char* find_long_line_end(char* p, char* end);

// How far check_utf8_blocks() went.
struct Utf8Blocks {
  const char* stop;  // where the check of one character at a time goes on
  bool valid;        // no byte before `stop` breaks UTF-8
};

// Checks the UTF-8 of [p, end), where `p` begins a character, many bytes
// at a time where the processor can: as far as the last character that a
// block may cut, which is left to the caller with whatever follows it.
// With `valid` false, some byte before `stop` is not UTF-8.
Utf8Blocks check_utf8_blocks(const char* p, const char* end);

}  // namespace veko

#endif  // VEKO_TEXT_TEXT_SCAN_H_
