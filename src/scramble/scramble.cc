/*
 * Copies the chosen record to the console in pieces, with a newline in place of each line-break
 * marker.
 */
#include "scramble/scramble.h"

#include "text/text_form.h"

namespace veko {

void show_chosen_tagline(Console& console,
                         std::optional<std::string_view> chosen,
                         TextEncoding encoding) {
  if (!chosen) return;
  const std::string_view marker = line_break_marker(encoding);
  std::string_view rest = *chosen;
  // Skips the marker's full size, since it can take more than one byte.
  for (std::size_t at; (at = rest.find(marker)) != std::string_view::npos;) {
    console.write(rest.substr(0, at));
    console.write("\n");
    rest.remove_prefix(at + marker.size());
  }
  console.write(rest);
}

}  // namespace veko
