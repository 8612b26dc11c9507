// The scans that pass over long runs of a tagline file's text. Each
// processor the program is built for has its own source, chosen by CMake:
// text_scan_x86_64.cc looks at sixteen bytes at a time with the SSE2 that
// every x86-64 processor has, and at thirty-two with AVX2 where the
// processor has it; text_scan_portable.cc, for every other processor (the
// DOS programs' 386 among them), is plain C++.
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

}  // namespace veko

#endif  // VEKO_TEXT_TEXT_SCAN_H_
