// The console of the system the program runs on, and its standard output
// and standard error as the platform writes text there; each platform's
// console source implements them.
#ifndef VEKO_PLATFORM_SYSTEM_CONSOLE_H_
#define VEKO_PLATFORM_SYSTEM_CONSOLE_H_

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"

namespace veko {

// The console of the platform the program was built for.
std::unique_ptr<Console> make_system_console();

// The name of that console, as the banner's credit line gives it.
std::string_view system_console_name();

// Writes plain ASCII `text`, with LF line ends, straight to standard output
// as the platform's text, touching neither the screen nor the cursor.
// Returns false, with the system's reason in `error`, if it failed.
bool write_standard_output(std::string_view text, std::string& error);

// Writes `pieces`, one after the other, as one UTF-8 text with LF line ends
// to standard error as the platform writes text there (on Windows in code
// page 437); a failure is not reported, there being nowhere left to report
// it.
void write_standard_error(std::initializer_list<std::string_view> pieces);

// Sets the normal cursor shape on the terminal of the system console while
// one exists, for a run that ends without its console's restore_cursor():
// on a signal that ends the process, and on DOS when the run is abandoned
// or memory runs out. Safe to call from a signal handler.
void restore_system_cursor();

}  // namespace veko

#endif  // VEKO_PLATFORM_SYSTEM_CONSOLE_H_
