#include "console/recording_console.h"

namespace veko {

bool RecordingConsole::flush(std::string& error) {
  if (output_fails) {
    error = "Broken pipe";
    return false;
  }
  output += pending_;
  pending_.clear();
  return true;
}

}  // namespace veko
