// The single bytes of the text of text_bytes.h where memory is flat: a
// pointer reaches every byte.
#ifndef VEKO_TEXT_TEXT_BYTES_FLAT_H_
#define VEKO_TEXT_TEXT_BYTES_FLAT_H_

namespace veko {

// The byte of the text at `p`.
inline char text_byte(const char* p) { return *p; }

// Writes `c` at `p` in the text.
inline void set_text_byte(char* p, char c) { *p = c; }

}  // namespace veko

#endif  // VEKO_TEXT_TEXT_BYTES_FLAT_H_
