// Loads any bytes as a tagline file, brands it and writes it back, and
// checks what must hold for every file: each record is its line, but for
// at most one branded record that came from the first short line, and the
// file written back holds every record once, after the byte-order mark of
// a UTF-8 file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brand/tagline_brander.h"
#include "fuzz_target.h"
#include "platform/fakes.h"
#include "scramble/random_source.h"
#include "scramble/scramble.h"
#include "tagfile/load_taglines.h"
#include "text/text_form.h"

namespace veko {
namespace {

// The lines of the file as it is read in text form: without its CRs and
// ending before its first 0x1A. Each line keeps its LF; the last may have
// none.
std::vector<std::string> text_lines(std::string_view bytes) {
  std::vector<std::string> lines(1);
  for (char c : bytes) {
    if (c == '\x1A') break;
    if (c == '\r') continue;
    lines.back() += c;
    if (c == '\n') lines.emplace_back();
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The bytes of the character that UTF-8 `text` starts with: those of a
// valid sequence, or the one byte that starts none.
std::size_t character_size(std::string_view text) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(0);
  const std::size_t size = lead < 0x80                    ? 1
                           : lead >= 0xC2 && lead <= 0xDF ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 1;
  if (size == 1 || size > text.size()) return 1;
  char32_t ch = lead & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 1;
    ch = ch << 6 | (byte(k) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (ch < kLeast[size] || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF)
    return 1;
  return size;
}

// The characters of `text`, which is in `encoding`.
std::size_t length_of(std::string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::CodePage437) return text.size();
  std::size_t length = 0;
  for (; !text.empty(); ++length) text.remove_prefix(character_size(text));
  return length;
}

bool may_be_branded(std::string_view line, const BuildProfile& profile,
                    TextEncoding encoding) {
  return length_of(line, encoding) + profile.tag_text.size() <=
             kBrandedLength &&
         line.find(line_break_marker(encoding)) == std::string_view::npos;
}

// Whether `record` is the branded record made of `line`: the line's text
// centred in the fill field, then the tag and LF.
bool is_branded_from(std::string_view record, std::string_view line,
                     const BuildProfile& profile, TextEncoding encoding) {
  const std::size_t width = profile.fill_width();
  const std::string_view text =
      line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
  const std::size_t length = length_of(text, encoding);
  const std::size_t start = (kBrandedLength + 1 - length_of(line, encoding) -
                             profile.tag_text.size()) /
                            2;
  if (start + length > width) return false;
  const std::string fill =
      encoding == TextEncoding::Utf8 ? "\u00A0" : std::string(1, kFillByte);
  std::string tag;
  for (const char c : profile.tag_text) {
    tag += encoding == TextEncoding::CodePage437 ? std::string(1, c)
           : c == '\xFE'                         ? std::string("■")
           : c == '\xFD'                         ? std::string("²")
                                                 : std::string(1, c);
  }
  std::string branded;
  for (std::size_t i = 0; i < start; ++i) branded += fill;
  branded += text;
  for (std::size_t i = start + length; i < width; ++i) branded += fill;
  return record == branded + tag + "\n";
}

}  // namespace

void fuzz(std::string_view input) {
  if (input.empty()) return;
  // The first byte picks the program, whether the file's size is known
  // when it is opened, how an ASCII file with LF line ends is taken, and
  // how many bytes one read returns.
  const auto control = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);
  const BuildProfile& profile =
      control & 1 ? veko286_profile() : veko_profile();
  MemoryFileSystem files;
  files.files["taglines.mr"] = std::string(input);
  if (control & 2) files.size_hint = 0;
  const TextEncoding lf_ascii_encoding =
      control & 4 ? TextEncoding::Utf8 : TextEncoding::CodePage437;
  files.read_block = 1 + (control >> 3) * 97;

  RecordingConsole console;
  TaglineTable table;
  const LoadResult loaded =
      load_taglines(files, "taglines.mr", profile, lf_ascii_encoding, console,
                    system_allocator(), table);
  require(files.files["taglines.mr"] == input, "loading leaves the file");
  if (loaded.failure && (loaded.failure->kind == FailureKind::Utf16 ||
                         loaded.failure->kind == FailureKind::Utf32)) {
    require(input.starts_with("\xFF\xFE") || input.starts_with("\xFE\xFF") ||
                input.starts_with(std::string_view("\0\0\xFE\xFF", 4)),
            "only a file with a wide byte-order mark is refused as wide");
    return;
  }
  const TextForm form = loaded.form;
  const std::string_view bom =
      form.byte_order_mark ? kByteOrderMark : std::string_view();
  require(input.starts_with(bom), "a byte-order mark is the file's first");
  const std::vector<std::string> lines = text_lines(input.substr(bom.size()));
  if (lines.size() > TaglineTable::kCapacity) {
    require(loaded.failure && loaded.failure->kind == FailureKind::TooMany,
            "more than 2000 is too many");
    return;
  }
  require(!loaded.failure, "the file loads");
  require(loaded.count == lines.size() && table.size() == lines.size(),
          "one record per line");

  std::size_t branded = 0;
  bool short_line_before = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (table[i] != lines[i]) {
      require(++branded == 1, "at most one record is branded");
      require(!short_line_before, "the first short line is branded");
      require(may_be_branded(lines[i], profile, form.encoding) &&
                  is_branded_from(table[i], lines[i], profile, form.encoding),
              "the branded record holds its line's text and the tag");
    }
    if (lines[i].ends_with('\n') &&
        may_be_branded(lines[i], profile, form.encoding))
      short_line_before = true;
  }
  require(branded == 1 || !short_line_before, "a short line is branded");

  RandomSource source(static_cast<std::uint16_t>(input.size()));
  std::vector<std::string> records;
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::string_view record = table[i];
    if (record.ends_with('\n')) record.remove_suffix(1);
    records.emplace_back(record);
  }
  const WriteResult written = scramble_to_file(
      table, [&](std::size_t n) { return draw_index(source, n); }, files,
      "taglines.mr", loaded.form);
  require(!written.failure && files.pending == 0, "the file is written");
  // The byte-order mark, then every record once, each ended by CR LF (LF
  // in a file of LF line ends), but a last one without LF.
  std::vector<std::string> pieces;
  std::string_view rest = files.files["taglines.mr"];
  require(rest.starts_with(bom), "the byte-order mark is written first");
  rest.remove_prefix(bom.size());
  const std::string_view line_end = form.lf_line_ends ? "\n" : "\r\n";
  while (!rest.empty()) {
    const std::size_t end = rest.find(line_end);
    pieces.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size()
                                                     : end + line_end.size());
  }
  std::sort(records.begin(), records.end());
  std::sort(pieces.begin(), pieces.end());
  require(pieces == records, "the file written back holds every record once");
}

}  // namespace veko
