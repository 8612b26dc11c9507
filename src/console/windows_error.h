// The system's reasons for Windows errors, in the console's words.
#ifndef VEKO_CONSOLE_WINDOWS_ERROR_H_
#define VEKO_CONSOLE_WINDOWS_ERROR_H_

#include <string>

namespace veko {

// The system's message for the Windows error `code`, without its line
// end, in code page 437.
std::string windows_error_text(unsigned long code);

}  // namespace veko

#endif  // VEKO_CONSOLE_WINDOWS_ERROR_H_
