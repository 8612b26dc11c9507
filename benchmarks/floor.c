/* The least a safe rewrite of taglines.mr in a new random order must do,
 * written as plainly as C allows: the baseline that scripts/compare-with-shuf
 * measures veko against. It reads the file whole under an flock, shuffles
 * its lines (Fisher-Yates), writes them to an unnamed temporary file beside
 * it (O_TMPFILE, else a new name made with O_EXCL) with the file's mode,
 * syncs it, gives it a name, checks that the name still holds the file that
 * was read, renames it over that name, syncs the directory and prints a few
 * lines. It brands nothing, converts nothing and knows no terminal.
 *
 * usage: floor (in the directory of taglines.mr); exits 0 when the file
 * was rewritten, 1 otherwise. */

/* The C library's extensions, O_TMPFILE among them, under the name the
 * library reserves for asking for them. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier) */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#define MOST_LINES 2000
#define PIECES 1024

static const char kFile[] = "taglines.mr";

static int fail(const char* what) {
  perror(what);
  return 1;
}

/* Writes `count` pieces, as many at a time as writev takes. */
static int write_pieces(int fd, struct iovec* pieces, int count) {
  while (count > 0) {
    int n = count < PIECES ? count : PIECES;
    ssize_t wanted = 0;
    for (int i = 0; i < n; ++i) wanted += (ssize_t)pieces[i].iov_len;
    ssize_t done = writev(fd, pieces, n);
    if (done != wanted) return -1; /* a short write is a failure here */
    pieces += n;
    count -= n;
  }
  return 0;
}

int main(void) {
  int fd = open(kFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(kFile);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("flock");
  struct stat read_stat;
  if (fstat(fd, &read_stat) != 0 || !S_ISREG(read_stat.st_mode))
    return fail("fstat");

  size_t size = (size_t)read_stat.st_size;
  char* text = malloc(size + 1);
  if (text == NULL) return fail("malloc");
  size_t filled = 0;
  for (;;) {
    ssize_t got = read(fd, text + filled, size + 1 - filled);
    if (got < 0) return fail("read");
    if (got == 0) break;
    filled += (size_t)got;
    if (filled > size) {
      (void)fputs("floor: the file grew\n", stderr);
      return 1;
    }
  }

  /* One piece per line, its LF included; a last line without one gets
   * one of its own. */
  static struct iovec lines[MOST_LINES + 1];
  static const char line_end[] = "\n";
  int count = 0;
  for (char *p = text, *end = text + filled; p < end;) {
    char* lf = memchr(p, '\n', (size_t)(end - p));
    char* next = lf != NULL ? lf + 1 : end;
    if (count == MOST_LINES) {
      (void)fputs("floor: more than 2000 lines\n", stderr);
      return 1;
    }
    lines[count].iov_base = p;
    lines[count].iov_len = (size_t)(next - p);
    ++count;
    p = next;
  }

  unsigned state = (unsigned)time(NULL);
  for (int n = count; n > 1; --n) {
    state = state * 22695477u + 1u;
    int i = (int)(((state >> 16) & 0x7FFF) * (unsigned)n / 32768u);
    struct iovec swap = lines[i];
    lines[i] = lines[n - 1];
    lines[n - 1] = swap;
  }
  static struct iovec pieces[2 * MOST_LINES];
  int queued = 0;
  for (int i = 0; i < count; ++i) {
    pieces[queued++] = lines[i];
    const char* last = (const char*)lines[i].iov_base + lines[i].iov_len - 1;
    if (*last != '\n') {
      pieces[queued].iov_base = (void*)line_end;
      pieces[queued++].iov_len = 1;
    }
  }

  char temporary[32] = "";
  int out = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (out < 0) {
    for (int tries = 0; out < 0 && tries < 100; ++tries) {
      state = state * 22695477u + 1u;
      (void)snprintf(temporary, sizeof temporary, ".%s.%08x", kFile, state);
      out = open(temporary,
                 O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (out < 0) return fail("open");
  }
  if (fchmod(out, read_stat.st_mode & 07777) != 0 ||
      write_pieces(out, pieces, queued) != 0 || fsync(out) != 0)
    return fail("write");
  if (temporary[0] == '\0') {
    char proc[32];
    (void)snprintf(proc, sizeof proc, "/proc/self/fd/%d", out);
    state = state * 22695477u + 1u;
    (void)snprintf(temporary, sizeof temporary, ".%s.%08x", kFile, state);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) != 0)
      return fail("linkat");
  }
  if (close(out) != 0) return fail("close");

  /* The name must still hold the file that was read. */
  struct stat now;
  if (lstat(kFile, &now) != 0 || now.st_dev != read_stat.st_dev ||
      now.st_ino != read_stat.st_ino) {
    unlink(temporary);
    (void)fputs("floor: the file was replaced\n", stderr);
    return 1;
  }
  if (rename(temporary, kFile) != 0) {
    unlink(temporary);
    return fail("rename");
  }
  int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fsync(folder) != 0) return fail("fsync");

  printf(
      "\n  Searching %s ...\n\n  Found %d lines.\n\n"
      "  %s has been shuffled.\n",
      kFile, count, kFile);
  return fflush(stdout) == 0 ? 0 : 1;
}
