// The constants by which the two programs differ, fixed when each is built.
#ifndef VEKO_PROFILE_BUILD_PROFILE_H_
#define VEKO_PROFILE_BUILD_PROFILE_H_

#include <cstddef>
#include <string_view>

namespace veko {

// The processor class a build was made for. It describes the build and
// changes no code: both programs are compiled for the host processor.
enum class ProcessorClass {
  Any8086,      // any 8086-class processor
  I80286Later,  // 80286 or later
};

struct BuildProfile {
  std::string_view program_name;  // "veko" or "veko286"
  ProcessorClass processor;
  // The program's tag in code page 437; it ends the branded record and
  // forms the closing tag line.
  std::string_view tag_text;
  // Banner row 3 without its leading blanks, in code page 437.
  std::string_view banner_row3;

  // Width of the fill field of the branded record: 57 minus the tag length.
  std::size_t fill_width() const { return 57 - tag_text.size(); }
};

// The version that the tag and the banner show.
inline constexpr std::string_view kVersion = VEKO_VERSION;

const BuildProfile& veko_profile();
const BuildProfile& veko286_profile();

}  // namespace veko

#endif  // VEKO_PROFILE_BUILD_PROFILE_H_
