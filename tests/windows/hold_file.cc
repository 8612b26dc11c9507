// Holds a file open for reading until standard input ends, and says "held"
// once the file is open. Without a word after the name it lets others read
// and write the file but not delete or replace it; with "alone" it lets
// others do nothing with it; with "lock" it also takes the lock that runs
// of the programs take in turn, and lets the file be replaced.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const char* const how = argc == 3 ? argv[2] : "";
  const bool alone = std::strcmp(how, "alone") == 0;
  const bool lock = std::strcmp(how, "lock") == 0;
  if (!alone && !lock && *how != '\0') return 2;
  const HANDLE file = CreateFileA(
      argv[1], GENERIC_READ,
      alone  ? 0
      : lock ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
             : FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  OVERLAPPED where = {};
  where.Offset = 0xFFFFFFFE;
  where.OffsetHigh = 0x7FFFFFFF;
  if (lock && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where))
    return 1;
  DWORD n;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &n, nullptr);
  char c;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) &&
         n > 0) {
  }
  CloseHandle(file);
  return 0;
}
