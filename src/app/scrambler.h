// The run of the program: from the banner to the chosen tagline.
#ifndef VEKO_APP_SCRAMBLER_H_
#define VEKO_APP_SCRAMBLER_H_

#include "app/run_end.h"
#include "console/console.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "profile/build_profile.h"
#include "tagfile/tagline_table.h"

namespace veko {

// What a run works with.
struct Platform {
  Console& console;
  StandardError& errors;
  FileSystem& files;
  Clock& clock;
  Allocator& memory;
  // How an ASCII tagline file with LF line ends is taken.
  TextEncoding lf_ascii_encoding = TextEncoding::CodePage437;
};

// Writes the banner rows and the dedication and credit lines under them.
void show_banner(Console& console, const BuildProfile& profile);

// Sets the normal cursor shape; the last step of every run.
void restore_cursor(Console& console);

// Tells `errors` that standard output failed, with the system's reason
// `error`.
void report_output_failure(StandardError& errors, const BuildProfile& profile,
                           const std::string& error);

// Does one run on the tagline file of the current directory: shows the
// banner, loads the file, rewrites it scrambled and shows one tagline,
// reporting each step. Returns the exit status.
int run_scrambler(const BuildProfile& profile, const Platform& platform);

// Does one run on the system's console, files and clock, telling `errors`
// what goes wrong beside the report, with the signals that end a run
// handled so that they leave the tagline file whole and the cursor
// visible. Returns the exit status.
int run_scrambler(const BuildProfile& profile, StandardError& errors);

}  // namespace veko

#endif  // VEKO_APP_SCRAMBLER_H_
