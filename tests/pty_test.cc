// The programs on a terminal: the screen is cleared, the glyphs arrive in
// the terminal's character set whatever it is, the bytes of a tagline never
// act as the terminal's controls, and the cursor is visible after the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "report_texts.h"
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

struct Terminal {
  std::string program = "veko";
  std::vector<std::string> arguments;
  std::string locale = "C.UTF-8";
  std::string locale_path;  // LOCPATH, where it is not the system's
  std::string stdout_file;  // standard output, where it is not the terminal
  // Once the terminal shows this, Ctrl-C is typed there.
  std::string interrupt_after;
  std::string terminfo;  // TERMINFO, where it is set
};

// Runs a program in `dir` on a new pseudo-terminal of type xterm that does
// not echo what is typed.
//
// The program does not lead the terminal's session: a leader's exit hangs
// up the terminal, which throws away what it wrote that the other side has
// not yet taken in, and the program's last bytes would be lost whenever
// the machine is slow to pass them on. A child of the test leads the
// session instead, and ends only once every byte has been read.
TerminalRun run_on_terminal(const ScratchDir& dir,
                            const Terminal& terminal = {}) {
  const std::string program = program_path(terminal.program);
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& a : terminal.arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int master = -1;
  int slave = -1;
  int ended[2];     // the program's status, from the leader
  int read_all[2];  // closed by the test once it has read every byte
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
      pipe2(ended, O_CLOEXEC) != 0 || pipe2(read_all, O_CLOEXEC) != 0)
    std::abort();
  termios settings;
  if (tcgetattr(slave, &settings) != 0) std::abort();
  settings.c_lflag &= ~ECHO;
  if (tcsetattr(slave, TCSANOW, &settings) != 0) std::abort();
  const pid_t leader = fork();
  if (leader < 0) std::abort();
  if (leader == 0) {
    close(master);
    close(ended[0]);
    close(read_all[1]);
    // The interrupt typed on the terminal reaches the leader too, which
    // must outlive the program: it keeps it blocked, and the program starts
    // with the mask the test had.
    sigset_t interrupt, saved;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &saved);
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
    const pid_t pid = fork();
    if (pid < 0) _exit(126);
    if (pid == 0) {
      sigprocmask(SIG_SETMASK, &saved, nullptr);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(slave);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      if (!terminal.stdout_file.empty()) {
        const int fd = open(terminal.stdout_file.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
      }
      setenv("TERM", "xterm", 1);
      if (!terminal.terminfo.empty())
        setenv("TERMINFO", terminal.terminfo.c_str(), 1);
      setenv("LANG", terminal.locale.c_str(), 1);
      unsetenv("LC_ALL");
      unsetenv("LC_CTYPE");
      if (terminal.locale_path.empty())
        unsetenv("LOCPATH");
      else
        setenv("LOCPATH", terminal.locale_path.c_str(), 1);
      execv(program.c_str(), const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) _exit(126);
    if (write(ended[1], &status, sizeof status) != sizeof status) _exit(126);
    char byte;
    if (read(read_all[0], &byte, 1) < 0) _exit(126);
    _exit(0);
  }
  close(slave);
  close(ended[1]);
  close(read_all[0]);
  TerminalRun run;
  char buffer[4096];
  bool interrupted = false;
  auto take = [&](ssize_t n) {
    run.screen.append(buffer, n);
    if (!interrupted && !terminal.interrupt_after.empty() &&
        run.screen.find(terminal.interrupt_after) != std::string::npos) {
      interrupted = write(master, "\x03", 1) == 1;
    }
  };
  int status = 0;
  bool reported = false;
  for (;;) {
    pollfd fds[] = {{master, POLLIN, 0}, {ended[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) take(n);
    }
    if (fds[1].revents != 0) {
      reported = read(ended[0], &status, sizeof status) == sizeof status;
      break;
    }
  }
  // The program has ended, so all it wrote is on its way; a read that
  // finds nothing waits for what is still being passed on first.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) take(n);
  close(read_all[1]);
  close(ended[0]);
  waitpid(leader, nullptr, 0);
  close(master);
  run.status = !reported             ? -1000
               : WIFEXITED(status)   ? WEXITSTATUS(status)
               : WIFSIGNALED(status) ? -WTERMSIG(status)
                                     : -1000;
  return run;
}

TEST(TerminalTest, ClearsTheScreenShowsGlyphsAndRestoresTheCursor) {
  // A code page 437 file, and a UTF-8 one.
  for (const std::string& file :
       {read_file(VEKO_SAMPLE), std::string("\xEF\xBB\xBF"
                                            "Caf\u00e9\n")}) {
    ScratchDir dir;
    write_file(dir / "taglines.mr", file);
    const TerminalRun run = run_on_terminal(dir);
    EXPECT_EQ(run.status, 0);
    const std::string& s = run.screen;
    // Hidden and cleared before the banner, visible again at the very end.
    EXPECT_EQ(s.find(kHideCursor + kClear), 0u) << s;
    EXPECT_LT(s.find(kClear), s.find("┌───"));
    EXPECT_NE(s.find("│ BrindlewhackVekomaticQuorbelox. ├─┐"),
              std::string::npos);
    EXPECT_NE(s.find("╞═════"), std::string::npos);
    EXPECT_NE(s.find("\n■ VEKO v1.05 ■ "), std::string::npos);
    ASSERT_GE(s.size(), kNormalCursor.size());
    EXPECT_EQ(s.substr(s.size() - kNormalCursor.size()), kNormalCursor);
    // No code page 437 byte reaches a UTF-8 terminal unconverted.
    EXPECT_EQ(s.find('\xFE'), std::string::npos);
  }
}

// Runs veko on a terminal with standard output sent to a file, which must
// leave nothing on the terminal but its controls; returns the file's bytes.
std::string run_with_output_to_file(const ScratchDir& dir) {
  Terminal terminal;
  terminal.stdout_file = dir / "out.txt";
  const TerminalRun run = run_on_terminal(dir, terminal);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, kHideCursor + kClear + kNormalCursor);
  return read_file(terminal.stdout_file);
}

TEST(TerminalTest, AnEntryThatIsNoRegularFileIsPassedOver) {
  // Anyone may have put the terminal's entry there: a named pipe, which
  // would hold the run up for ever, or a folder.
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a named pipe" : "a folder");
    ScratchDir dir;
    write_file(dir / "taglines.mr", "one\r\n");
    mkdir((dir / "terminfo").c_str(), 0755);
    mkdir((dir / "terminfo/x").c_str(), 0755);
    const std::string entry = dir / "terminfo/x/xterm";
    ASSERT_EQ(pipe ? mkfifo(entry.c_str(), 0644) : mkdir(entry.c_str(), 0755),
              0);
    Terminal terminal;
    terminal.terminfo = dir / "terminfo";
    const TerminalRun run = run_on_terminal(dir, terminal);
    EXPECT_EQ(run.status, 0);
    // The search went on to the system's entry.
    EXPECT_NE(run.screen.find(kClear), std::string::npos);
  }
}

TEST(TerminalTest, ControlsTheTerminalWhileStandardOutputIsAFile) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", read_file(VEKO_SAMPLE));
  // The file gets code page 437 bytes and nothing else.
  const std::string bytes = run_with_output_to_file(dir);
  EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
  EXPECT_NE(bytes.find("\n\xFE VEKO v1.05 \xFE "), std::string::npos);
}

// What the run showed between the controls that start and end it.
std::string shown_text(const TerminalRun& run) {
  const std::string& s = run.screen;
  const std::string start = kHideCursor + kClear;
  if (s.rfind(start, 0) != 0 ||
      s.size() < start.size() + kNormalCursor.size() ||
      s.compare(s.size() - kNormalCursor.size(), kNormalCursor.size(),
                kNormalCursor) != 0) {
    ADD_FAILURE() << "not started and ended by the terminal's controls: " << s;
    return s;
  }
  return s.substr(start.size(), s.size() - start.size() - kNormalCursor.size());
}

// A control that a terminal would obey, other than the line ends and tab.
bool has_control(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\r' && c != '\n' && c != '\t') || byte == 0x7F)
      return true;
  }
  return false;
}

TEST(TerminalTest, HelpAndVersionLeaveTheScreenAndTheFileAlone) {
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    std::string first_line;
  } cases[] = {
      {"veko", {"--help"}, 0, "Usage: veko [--help | --version]\r\n"},
      {"veko286", {"-h"}, 0, "Usage: veko286 [--help | --version]\r\n"},
      {"veko", {"--version"}, 0, "veko 1.05\r\n"},
      {"veko286", {"-V"}, 0, "veko286 1.05\r\n"},
      {"veko", {"-h", "-V"}, 1, crlf(misplaced("veko", "-h"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments[0]);
    ScratchDir dir;
    write_file(dir / "taglines.mr", read_file(VEKO_SAMPLE));
    Terminal terminal;
    terminal.program = c.program;
    terminal.arguments = c.arguments;
    const TerminalRun run = run_on_terminal(dir, terminal);
    EXPECT_EQ(run.status, c.status);
    // Text and nothing else: no cleared screen, no cursor.
    EXPECT_EQ(run.screen.rfind(c.first_line, 0), 0u) << run.screen;
    EXPECT_FALSE(has_control(run.screen)) << run.screen;
    EXPECT_EQ(read_file(dir / "taglines.mr"), read_file(VEKO_SAMPLE));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taglines.mr"});
  }
}

TEST(TerminalTest, ARunInterruptedWhileItWaitsLeavesWhatItShowed) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", read_file(VEKO_SAMPLE));
  // Another run has the file.
  const int held = open((dir / "taglines.mr").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Terminal terminal;
  terminal.interrupt_after = crlf(lines({kWaitingLine}));
  const TerminalRun run = run_on_terminal(dir, terminal);
  close(held);
  EXPECT_EQ(run.status, -SIGINT);
  const std::string shown = "Built for the Linux console.\r\n\r\n" +
                            crlf(lines({kSearchingLine})) +
                            terminal.interrupt_after;
  EXPECT_NE(run.screen.find(shown), std::string::npos) << run.screen;
  // Then nothing but the cursor made visible again.
  EXPECT_EQ(run.screen.substr(run.screen.find(shown) + shown.size()),
            kNormalCursor);
  EXPECT_EQ(read_file(dir / "taglines.mr"), read_file(VEKO_SAMPLE));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"taglines.mr"});
}

// A tagline too long to be branded, with the controls that would set the
// window's title, ring the bell, clear the screen, move the cursor back
// over text, and a NUL and a DEL.
constexpr char kControlBytes[] =
    "Title\x1b]2;owned\x07 bell\x07 clear\x1b[2J 3\xab\x1b worth\x08\x08"
    " nul\0 del\x7f end";
const std::string kControlTagline(kControlBytes, sizeof kControlBytes - 1);

TEST(TerminalTest, ATaglinesControlBytesAreShownAsGlyphs) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", kControlTagline + "\r\n");
  const TerminalRun run = run_on_terminal(dir);
  EXPECT_EQ(run.status, 0);
  const std::string shown = shown_text(run);
  EXPECT_FALSE(has_control(shown)) << shown;
  EXPECT_NE(shown.find("■ VEKO v1.05 ■ Title←]2;owned• bell• clear←[2J 3½← "
                       "worth◘◘ nul  del⌂ end\r\n"),
            std::string::npos)
      << shown;
}

TEST(TerminalTest, ARedirectedStandardOutputGetsTheBytesAsTheyAre) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", kControlTagline + "\r\n");
  const std::string bytes = run_with_output_to_file(dir);
  EXPECT_NE(bytes.find("\xFE VEKO v1.05 \xFE " + kControlTagline + "\n"),
            std::string::npos);
}

// Locales of character sets other than UTF-8, made once in a scratch
// directory for LOCPATH, which goes when the tests end.
const ScratchDir& locales() {
  static const ScratchDir dir;
  static const bool made = [] {
    const struct {
      const char* source;
      const char* charset;
    } wanted[] = {
        {"ru_RU", "KOI8-R"}, {"en_US", "ISO-8859-1"}, {"en_US", "IBM437"}};
    for (const auto& w : wanted) {
      const std::string name = std::string(w.source) + "." + w.charset;
      const ProgramRun run =
          run_program({"/usr/bin/localedef", "-c", "-i", w.source, "-f",
                       w.charset, dir / name},
                      dir.path());
      EXPECT_TRUE(run.status == 0 || run.status == 1)
          << "localedef cannot make " << name
          << " (install the Debian package locales): " << run.err;
    }
    return true;
  }();
  static_cast<void>(made);
  return dir;
}

// A UTF-8 tagline too long to be branded: characters that code page 437
// has and has not, a terminal's controls as C0 and as C1 characters, and
// the line-break marker.
constexpr char kUtf8Tagline[] =
    "Caf\u00e9 \u201cna\u00efve\u201d \u041a\u043e\u0442 \u65e5\u672c "
    "\x1b[2J \u009b2J bell\x07 \u00bd of the line\u03c0and the rest";

// A UTF-8 tagline cut inside a character, and the byte-order mark.
constexpr char kCutTagline[] =
    "caf\xC3 and the rest of a line too long to be branded";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

TEST(TerminalTest, EveryLocaleGetsTheWholeTaglineInItsCharacterSet) {
  const std::string halves(400, '\xab');
  const std::string one_half = " 1/2 ";
  std::string transliterated_halves;
  for (int i = 0; i < 400; ++i) transliterated_halves += one_half;
  const struct {
    std::string locale;
    std::string tagline;
    std::string shown;       // the end of the tag line, the tag's last blank on
    std::string start = {};  // what the file begins with
  } cases[] = {
      // KOI8-R has the tag's square but no one half, whose transliteration
      // makes the text four times as long.
      {"ru_RU.KOI8-R", halves, "\x94 " + transliterated_halves},
      {"ru_RU.KOI8-R", kControlTagline.substr(0, 20) + std::string(30, '.'),
       "\x94 Title<-]2;ownedo bell" + std::string(30, '.')},
      {"en_US.ISO-8859-1", halves, "? " + std::string(400, '\xbd')},
      {"C", halves, "? " + transliterated_halves},
      // A code page 437 terminal gets the bytes themselves, but no control.
      {"en_US.IBM437", halves, "\xfe " + halves},
      {"en_US.IBM437", kControlTagline,
       "\xfe Title?]2;owned? bell? clear?[2J 3\xab? worth?? nul  del? end"},
      // A UTF-8 file's tagline: its characters, converted as any text is,
      // and its controls as glyphs or '?'.
      {"C.UTF-8", kUtf8Tagline,
       "■ Café “naïve” Кот 日本 ←[2J ?2J bell• ½ of the line\r\n"
       "and the rest"},
      {"en_US.ISO-8859-1", kUtf8Tagline,
       "? Caf\xe9 \"na\xefve\" ??? ?? <-[2J ?2J bello \xbd of the line\r\n"
       "and the rest"},
      {"ru_RU.KOI8-R", kUtf8Tagline,
       "\x94 Cafe \"naive\" \xeb\xcf\xd4 ?? <-[2J ?2J bello  1/2  of the "
       "line\r\nand the rest"},
      {"en_US.IBM437", kUtf8Tagline,
       "\xfe Caf\x82 ?na\x8bve? ??? ?? ?[2J ?2J bell? \xab of the line\r\n"
       "and the rest"},
      // The byte-order mark makes a UTF-8 file of a line cut inside a
      // character: the byte left of it shows as no character.
      {"C.UTF-8", kCutTagline,
       "■ caf\uFFFD and the rest of a line too long to be branded",
       kByteOrderMark},
      {"en_US.IBM437", kCutTagline,
       "\xfe caf? and the rest of a line too long to be branded",
       kByteOrderMark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + " " + c.tagline.substr(0, 10));
    ScratchDir dir;
    // Both taglines are too long to be branded.
    write_file(dir / "taglines.mr",
               c.start + c.tagline + "\r\n" + c.tagline + "\r\n");
    Terminal terminal;
    terminal.locale = c.locale;
    terminal.locale_path = locales().path();
    const TerminalRun run = run_on_terminal(dir, terminal);
    EXPECT_EQ(run.status, 0);
    const std::string shown = shown_text(run);
    EXPECT_FALSE(has_control(shown)) << shown;
    const std::string end = c.shown + "\r\n";
    ASSERT_GE(shown.size(), end.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
  }
}

TEST(TerminalTest, AUtf8FileGivesARedirectedStandardOutputUtf8) {
  ScratchDir dir;
  write_file(dir / "taglines.mr", std::string(kUtf8Tagline) + "\n");
  const std::string bytes = run_with_output_to_file(dir);
  EXPECT_NE(bytes.find("╞═════"), std::string::npos);
  EXPECT_NE(bytes.find("\n■ VEKO v1.05 ■ Caf\u00e9 \u201cna\u00efve\u201d "
                       "\u041a\u043e\u0442 \u65e5\u672c \x1b[2J \u009b2J "
                       "bell\x07 \u00bd of the line\nand the rest\n"),
            std::string::npos)
      << bytes;
}

}  // namespace
}  // namespace veko::testing
