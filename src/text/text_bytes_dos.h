// The single bytes of the text of text_bytes.h on DOS, each through a
// window of its own (platform/far_memory_dos.h).
#ifndef VEKO_TEXT_TEXT_BYTES_DOS_H_
#define VEKO_TEXT_TEXT_BYTES_DOS_H_

#include "platform/far_memory_dos.h"

namespace veko {

// The byte of the text at `p`.
inline char text_byte(const char* p) {
  const dos::FarWindow window(p);
  return dos::far_byte(window.in_window(p));
}

// Writes `c` at `p` in the text.
inline void set_text_byte(char* p, char c) {
  const dos::FarWindow window(p);
  dos::set_far_byte(window.in_window(p), c);
}

}  // namespace veko

#endif  // VEKO_TEXT_TEXT_BYTES_DOS_H_
