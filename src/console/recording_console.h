// A console for tests that records what a run shows.
#ifndef VEKO_CONSOLE_RECORDING_CONSOLE_H_
#define VEKO_CONSOLE_RECORDING_CONSOLE_H_

#include <string>

#include "console/console.h"

namespace veko {

class RecordingConsole : public Console {
 public:
  void hide_cursor() override { controls += "[hide]"; }
  void clear_screen() override { controls += "[clear]"; }
  void restore_cursor() override { controls += "[normal]"; }
  void set_text_encoding(TextEncoding text_encoding) override {
    encoding = text_encoding;
  }
  void write(std::string_view text) override { pending_.append(text); }
  bool flush(std::string& error) override;

  std::string output;    // what reached standard output
  std::string controls;  // the screen and cursor controls, in order
  TextEncoding encoding = TextEncoding::CodePage437;
  bool output_fails = false;

 private:
  std::string pending_;
};

}  // namespace veko

#endif  // VEKO_CONSOLE_RECORDING_CONSOLE_H_
