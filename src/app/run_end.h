// How a run ends: its exit statuses. The DOS start-up and the DOS and
// Windows processes, which can end a run themselves, take them from here,
// and the lines they end it with from app/messages.h. This header includes
// nothing of the program, so that the platform may include it.
#ifndef VEKO_APP_RUN_END_H_
#define VEKO_APP_RUN_END_H_

namespace veko {

// Exit statuses.
inline constexpr int kScrambled = 0;
// The tagline file is as it was: a refusal or a failure.
inline constexpr int kNotScrambled = 1;
// The file was scrambled, but standard output failed.
inline constexpr int kOutputFailed = 2;

}  // namespace veko

#endif  // VEKO_APP_RUN_END_H_
