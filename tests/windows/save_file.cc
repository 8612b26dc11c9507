// Saves a new content into a file while a run has it, as an editor would:
// reads the content from standard input, then holds the file open for
// reading, which keeps it from being replaced, and says "held". Once a
// run's temporary file is beside it, opens the file for writing as soon as
// it can, writes the content over it, keeps it open for the milliseconds
// given after the name and lets go of it, saying "saved".
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void say(const char* text, DWORD size) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, nullptr);
}

// Waits up to a minute for `ready` to be true, trying every millisecond.
template <typename Ready>
bool wait_for(Ready ready) {
  for (int tries = 0; tries < 60000; ++tries) {
    if (ready()) return true;
    Sleep(1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string name = argv[1];
  const DWORD hold = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  std::string content;
  char buffer[4096];
  DWORD got;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got,
                  nullptr) &&
         got > 0)
    content.append(buffer, got);

  const HANDLE held = CreateFileA(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  say("held\n", 5);

  const std::string temporaries = "." + name + ".*";
  const bool beside = wait_for([&] {
    WIN32_FIND_DATAA entry;
    const HANDLE search = FindFirstFileA(temporaries.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
  });
  HANDLE file = INVALID_HANDLE_VALUE;
  const bool opened = beside && wait_for([&] {
                        file = CreateFileA(name.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
                        return file != INVALID_HANDLE_VALUE;
                      });
  if (!opened) return 1;
  DWORD written;
  if (!WriteFile(file, content.data(), static_cast<DWORD>(content.size()),
                 &written, nullptr) ||
      written != content.size() || !SetEndOfFile(file))
    return 1;
  Sleep(hold);
  if (!CloseHandle(file) || !CloseHandle(held)) return 1;
  say("saved\n", 6);
  return 0;
}
