// How a run ends: its exit statuses, and the lines a run writes when memory
// runs out. The DOS start-up and the DOS and Windows processes, which can
// end a run themselves, take them from here. This header includes nothing
// of the program, so that the platform may include it.
#ifndef VEKO_APP_RUN_END_H_
#define VEKO_APP_RUN_END_H_

#include <string_view>

namespace veko {

// Exit statuses.
inline constexpr int kScrambled = 0;
// The tagline file is as it was: a refusal or a failure.
inline constexpr int kNotScrambled = 1;
// The file was scrambled, but standard output failed.
inline constexpr int kOutputFailed = 2;

// The lines a run that ran out of memory ends with, each written as a
// line; the second ends most other runs that leave the file as it was.
inline constexpr std::string_view kOutOfMemoryLine =
    "\n  Error allocating memory!";
inline constexpr std::string_view kNotScrambledLine =
    "  TAGLINES.MR not scrambled!";

}  // namespace veko

#endif  // VEKO_APP_RUN_END_H_
