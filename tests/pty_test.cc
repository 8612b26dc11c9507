// The programs on a terminal: the screen is cleared, the glyphs arrive in
// the terminal's character set and the cursor is visible after the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "run_program.h"

namespace veko::testing {
namespace {

// xterm's sequences in the terminfo database.
const std::string kHideCursor = "\x1b[?25l";
const std::string kClear = "\x1b[H\x1b[2J";
const std::string kNormalCursor = "\x1b[?12l\x1b[?25h";

struct TerminalRun {
  int status = -1;
  std::string screen;  // every byte that reached the terminal
};

// Runs veko in `dir` on a new pseudo-terminal of type xterm in a UTF-8
// locale, with standard output sent to `stdout_file` if it is given.
TerminalRun run_on_terminal(const ScratchDir& dir,
                            const std::string& stdout_file = "") {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) std::abort();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    if (!stdout_file.empty()) {
      const int fd =
          open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
    }
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    const std::string program = program_path("veko");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  TerminalRun run;
  char buffer[4096];
  ssize_t n;
  // Reading ends with EIO once the program has closed the terminal.
  while ((n = read(master, buffer, sizeof buffer)) > 0)
    run.screen.append(buffer, n);
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(TerminalTest, ClearsTheScreenShowsGlyphsAndRestoresTheCursor) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", read_file(VEKO_SAMPLE));
  const TerminalRun run = run_on_terminal(dir);
  EXPECT_EQ(run.status, 0);
  const std::string& s = run.screen;
  // Hidden and cleared before the banner, visible again at the very end.
  EXPECT_EQ(s.find(kHideCursor + kClear), 0u) << s;
  EXPECT_LT(s.find(kClear), s.find("┌───"));
  EXPECT_NE(s.find("│ BrindlewhackVekomaticQuorbelox. ├─┐"), std::string::npos);
  EXPECT_NE(s.find("╞═════"), std::string::npos);
  EXPECT_NE(s.find("\n■ VEKO v1.05 ■ "), std::string::npos);
  ASSERT_GE(s.size(), kNormalCursor.size());
  EXPECT_EQ(s.substr(s.size() - kNormalCursor.size()), kNormalCursor);
  // No code page 437 byte reaches a UTF-8 terminal unconverted.
  EXPECT_EQ(s.find('\xFE'), std::string::npos);
}

TEST(TerminalTest, ControlsTheTerminalWhileStandardOutputIsAFile) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", read_file(VEKO_SAMPLE));
  const std::string out = dir / "out.txt";
  const TerminalRun run = run_on_terminal(dir, out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, kHideCursor + kClear + kNormalCursor);
  // The file gets code page 437 bytes and nothing else.
  const std::string bytes = read_file(out);
  EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
  EXPECT_NE(bytes.find("\n\xFE VEKO v1.05 \xFE "), std::string::npos);
}

}  // namespace
}  // namespace veko::testing
