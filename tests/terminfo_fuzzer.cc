// Reads any bytes as a compiled terminfo entry, as a run reads the entry of
// its terminal, which anyone may have written, and checks what must hold
// for every entry: the reading ends, and the padding of each sequence stays
// within what one second takes at the terminal's speed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_target.h"
#include "platform/terminfo_posix.h"

namespace veko {
namespace {

// The speeds a terminal may have, none and one the table lacks among them.
constexpr long kSpeeds[] = {0, -1, 50, 300, 9600, 38400, 115200, 4000000};

}  // namespace

void fuzz(std::string_view input) {
  if (input.empty()) return;
  // The last byte picks the terminal's speed, so that a real entry, whose
  // last byte ends what the reader leaves out, seeds the search.
  const long speed = kSpeeds[static_cast<unsigned char>(input.back()) %
                             (sizeof kSpeeds / sizeof kSpeeds[0])];
  input.remove_suffix(1);
  TerminalSequences sequences;
  const bool read = sequences_from_entry(input, speed, sequences);
  // A sequence is at most the entry's own text and the padding of a
  // second, nine bits a character.
  const std::size_t most =
      input.size() + (speed > 0 ? static_cast<std::size_t>(speed) / 9 : 0);
  for (const std::string* sequence :
       {&sequences.hide_cursor_sequence, &sequences.clear_screen_sequence,
        &sequences.normal_cursor_sequence}) {
    require(read || sequence->empty(), "a refused entry gives no sequence");
    require(sequence->size() <= most, "the padding is bounded");
  }
}

}  // namespace veko
