// Shows any bytes as the text of a run, as a tagline's bytes are shown, and
// checks what must hold for every text: a terminal gets no control but line
// feed and tab, in valid UTF-8, or in code page 437 with no control byte;
// and the console that holds a run's first text until the file's encoding
// is known passes on exactly that text in that encoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/held_console.h"
#include "console/terminal_text.h"
#include "fuzz_target.h"
#include "platform/fakes.h"
#include "text/text_encoding.h"

namespace veko {
namespace {

bool is_control(char32_t ch) {
  return (ch < 0x20 && ch != '\n' && ch != '\t') || (ch >= 0x7F && ch < 0xA0);
}

}  // namespace

void fuzz(std::string_view input) {
  if (input.empty()) return;
  // The first byte picks the encoding and how the text is cut in pieces.
  const auto control = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);
  const TextEncoding encoding =
      control & 1 ? TextEncoding::Utf8 : TextEncoding::CodePage437;

  for_each_terminal_character(input, encoding, [](char32_t ch) {
    require(!is_control(ch), "no control reaches a terminal");
  });
  std::string utf8;
  append_terminal_utf8(input, encoding, utf8);
  Utf8Check check;
  check.add(utf8);
  require(check.encoding() == TextEncoding::Utf8 || check.ascii(),
          "a terminal in UTF-8 gets valid UTF-8");
  std::string code_page_437(input);
  replace_terminal_controls(code_page_437);
  for (const char c : code_page_437) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 || c == '\n' || c == '\t',
            "a code page 437 terminal gets no control byte");
    require(byte != 0x7F, "a code page 437 terminal gets no delete");
  }

  // The held console: pieces of code page 437 text, released in the
  // encoding, reach the console whole and in order.
  std::vector<std::string> pieces;
  const std::size_t cut = 1 + (control >> 1);
  for (std::size_t at = 0; at < input.size(); at += cut)
    pieces.emplace_back(input.substr(at, cut));
  RecordingConsole console;
  std::string expected;
  {
    HeldConsole held(console);
    for (const std::string& piece : pieces) {
      held.write(piece);
      std::string form(piece.size() * kMostUtf8PerByte, '\0');
      form.resize(static_cast<std::size_t>(
          put_in_encoding(piece, encoding, form.data()) - form.data()));
      expected += form;
    }
    held.release(encoding);
  }
  std::string error;
  require(console.flush(error), "the console takes the text");
  // Pieces beyond what the held console can hold pass all of it on as
  // code page 437.
  require(console.output == expected || console.output == input,
          "the held text reaches the console whole, in one encoding");
}

}  // namespace veko
