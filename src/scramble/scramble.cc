#include "scramble/scramble.h"

#include "tagfile/text_form.h"

namespace veko {

void show_chosen_tagline(Console& console,
                         std::optional<std::string_view> chosen) {
  if (!chosen) return;
  std::string_view rest = *chosen;
  for (std::size_t marker;
       (marker = rest.find(kLineBreakMarker)) != std::string_view::npos;) {
    console.write(rest.substr(0, marker));
    console.write("\n");
    rest.remove_prefix(marker + 1);
  }
  console.write(rest);
}

}  // namespace veko
