// Holds a file open for reading, letting others read and write it but not
// delete or replace it, until standard input ends. Says "held" once the
// file is open. With "lock" after the name it also takes the lock that
// runs of the programs take in turn, and lets the file be replaced.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 && (argc != 3 || std::strcmp(argv[2], "lock") != 0)) return 2;
  const bool lock = argc == 3;
  const HANDLE file = CreateFileA(
      argv[1], GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | (lock ? FILE_SHARE_DELETE : 0),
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
