/* The least a safe rewrite of taglines.mr in a new random order must do on
 * Windows, written as plainly as C allows: the baseline that
 * scripts/compare-on-wine measures veko.exe against. It opens the file
 * sharing only reading, so that no other program can write, move or remove
 * it until it lets go, asks for its size and attributes by the handle (not
 * for the volume's serial number too, which wine asks its mount manager
 * for), reads it whole, shuffles its lines (Fisher-Yates), gathers them in
 * one buffer and writes them to a new file beside it, made with CREATE_NEW
 * and the file's attributes, flushes it (FlushFileBuffers), lets go of the
 * file, moves the new file over it (MoveFileExW with
 * MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) and prints a few
 * lines. It brands nothing, converts nothing and knows no console.
 *
 * usage: floor_win32 (in the directory of taglines.mr); exits 0 when the
 * file was rewritten, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#define MOST_LINES 2000
#define LARGEST_WRITE (1u << 30)

static const wchar_t kFile[] = L"taglines.mr";

static int fail(const char* what) {
  (void)fprintf(stderr, "floor_win32: %s failed (%lu)\n", what,
                (unsigned long)GetLastError());
  return 1;
}

/* Writes `size` bytes, at most LARGEST_WRITE at a time. */
static int write_all(HANDLE file, const char* text, size_t size) {
  while (size > 0) {
    DWORD wanted = size < LARGEST_WRITE ? (DWORD)size : LARGEST_WRITE;
    DWORD done = 0;
    if (!WriteFile(file, text, wanted, &done, NULL) || done != wanted)
      return -1; /* a short write is a failure here */
    text += done;
    size -= done;
  }
  return 0;
}

int main(void) {
  HANDLE file = CreateFileW(kFile, GENERIC_READ, FILE_SHARE_READ, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return fail("CreateFileW");
  LARGE_INTEGER file_size;
  FILE_BASIC_INFO attributes;
  if (!GetFileSizeEx(file, &file_size) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &attributes,
                                    sizeof attributes))
    return fail("GetFileInformationByHandleEx");
  if (file_size.HighPart != 0) {
    (void)fputs("floor_win32: the file is too large\n", stderr);
    return 1;
  }

  size_t size = file_size.LowPart;
  char* text = malloc(size + 1);
  if (text == NULL) return fail("malloc");
  size_t filled = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, text + filled, (DWORD)(size + 1 - filled), &got, NULL))
      return fail("ReadFile");
    if (got == 0) break;
    filled += got;
    if (filled > size) {
      (void)fputs("floor_win32: the file grew\n", stderr);
      return 1;
    }
  }

  /* Each line with its LF; a last line without one gets one of its own. */
  static const char* starts[MOST_LINES];
  static size_t lengths[MOST_LINES];
  int count = 0;
  for (char *p = text, *end = text + filled; p < end;) {
    char* lf = memchr(p, '\n', (size_t)(end - p));
    char* next = lf != NULL ? lf + 1 : end;
    if (count == MOST_LINES) {
      (void)fputs("floor_win32: more than 2000 lines\n", stderr);
      return 1;
    }
    starts[count] = p;
    lengths[count] = (size_t)(next - p);
    ++count;
    p = next;
  }

  unsigned state = (unsigned)time(NULL);
  for (int n = count; n > 1; --n) {
    state = state * 22695477u + 1u;
    int i = (int)(((state >> 16) & 0x7FFF) * (unsigned)n / 32768u);
    const char* start = starts[i];
    size_t length = lengths[i];
    starts[i] = starts[n - 1];
    lengths[i] = lengths[n - 1];
    starts[n - 1] = start;
    lengths[n - 1] = length;
  }
  char* out_text = malloc(filled + 1);
  if (out_text == NULL) return fail("malloc");
  size_t out_size = 0;
  for (int i = 0; i < count; ++i) {
    memcpy(out_text + out_size, starts[i], lengths[i]);
    out_size += lengths[i];
    if (starts[i][lengths[i] - 1] != '\n') out_text[out_size++] = '\n';
  }

  /* A new name beside the file: a dot, its name and eight hex digits. */
  wchar_t temporary[32];
  const size_t stem = sizeof kFile / sizeof kFile[0] - 1;
  temporary[0] = L'.';
  memcpy(temporary + 1, kFile, stem * sizeof kFile[0]);
  temporary[stem + 1] = L'.';
  temporary[stem + 10] = L'\0';
  HANDLE out = INVALID_HANDLE_VALUE;
  for (int tries = 0; out == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
    state = state * 22695477u + 1u;
    for (int digit = 0; digit < 8; ++digit)
      temporary[stem + 2 + digit] =
          L"0123456789abcdef"[(state >> (28 - 4 * digit)) & 0xF];
    out = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                      attributes.FileAttributes, NULL);
    if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return fail("CreateFileW of the new file");
  }
  if (out == INVALID_HANDLE_VALUE) return fail("CreateFileW of the new file");
  if (write_all(out, out_text, out_size) != 0 || !FlushFileBuffers(out)) {
    CloseHandle(out);
    DeleteFileW(temporary);
    return fail("WriteFile");
  }
  if (!CloseHandle(out)) {
    DeleteFileW(temporary);
    return fail("CloseHandle");
  }

  /* Until now no one could move or remove the file, so the name still
   * holds the file that was read. */
  CloseHandle(file);
  if (!MoveFileExW(temporary, kFile,
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary);
    return fail("MoveFileExW");
  }

  printf(
      "\n  Searching %ls ...\n\n  Found %d lines.\n\n"
      "  %ls has been shuffled.\n",
      kFile, count, kFile);
  return fflush(stdout) == 0 ? 0 : 1;
}
