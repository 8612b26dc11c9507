// Saves a new content into a file while a run has it, as another program
// would: reads the content from standard input, then holds the file open
// for reading, which keeps it from being replaced, and says "held". Once a
// run's new file is beside it, saves, and says "saved" once the save is
// done:
//   save_file NAME MS: opens the file for writing as soon as it can, while
//     still holding it, writes the content over it, keeps it open for MS
//     milliseconds and lets go of both;
//   save_file NAME MS in-place: lets go of the file, waits MS
//     milliseconds, and writes the file anew (as a C library's "w" does);
//   save_file NAME MS moved: lets go of the file, waits MS milliseconds,
//     and moves a new file with the content over it, as an editor does.
// The last two try again while the file is refused them.
#include <windows.h>

#include <cstdlib>
#include <cstring>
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

// Writes `content` over `file`, to its end. Returns false if it failed.
bool write_content(HANDLE file, const std::string& content) {
  DWORD written;
  return WriteFile(file, content.data(), static_cast<DWORD>(content.size()),
                   &written, nullptr) &&
         written == content.size() && SetEndOfFile(file);
}

// Writes `content` over `file` and closes it. Returns false if it failed.
bool write_and_close(HANDLE file, const std::string& content) {
  const bool wrote = write_content(file, content);
  return CloseHandle(file) && wrote;
}

// Opens `name` for writing as `how` says, as soon as it can.
HANDLE open_for_writing(const std::string& name, DWORD how) {
  HANDLE file = INVALID_HANDLE_VALUE;
  wait_for([&] {
    file = CreateFileA(name.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, how, 0,
                       nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const std::string name = argv[1];
  const DWORD milliseconds =
      static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  const char* const how = argc == 4 ? argv[3] : "";
  const bool in_place = std::strcmp(how, "in-place") == 0;
  const bool moved = std::strcmp(how, "moved") == 0;
  if (!in_place && !moved && *how != '\0') return 2;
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
  if (!beside) return 1;
  if (in_place || moved) {
    if (!CloseHandle(held)) return 1;
    Sleep(milliseconds);
    if (in_place) {
      const HANDLE file = open_for_writing(name, CREATE_ALWAYS);
      if (file == INVALID_HANDLE_VALUE || !write_and_close(file, content))
        return 1;
    } else {
      const std::string saving = name + ".saving";
      const HANDLE file = open_for_writing(saving, CREATE_ALWAYS);
      if (file == INVALID_HANDLE_VALUE || !write_and_close(file, content) ||
          !wait_for([&] {
            return MoveFileExA(saving.c_str(), name.c_str(),
                               MOVEFILE_REPLACE_EXISTING) != 0;
          }))
        return 1;
    }
  } else {
    const HANDLE file = open_for_writing(name, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE || !write_content(file, content)) return 1;
    Sleep(milliseconds);
    if (!CloseHandle(file) || !CloseHandle(held)) return 1;
  }
  say("saved\n", 6);
  return 0;
}
