#include "app/scrambler.h"

#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/signals.h"
#include "scramble/random_source.h"
#include "scramble/scramble.h"
#include "tagfile/load_taglines.h"

namespace veko {
namespace {

constexpr char kTaglineFile[] = "taglines.mr";
constexpr std::size_t kLeechCount = 1000;

// The banner's single line, as long as its longest run, and its indent.
constexpr std::string_view kRule =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
constexpr std::string_view kBlanks = "                           ";
static_assert(kRule.size() == 34 && kBlanks.size() == 27);

// Writes `blanks` blanks, then `pieces`, as a line.
void write_indented(Console& console, std::size_t blanks,
                    std::initializer_list<std::string_view> pieces) {
  console.write(kBlanks.substr(0, blanks));
  for (std::string_view piece : pieces) console.write(piece);
  console.write("\n");
}

// Writes a failure that leaves the file as it was.
void write_not_scrambled(Console& console, std::string_view what,
                         const std::string& error) {
  console.write(what);
  console.write(": ");
  write_line(console, error);
  write_line(console, "  TAGLINES.MR not scrambled!");
}

// Writes that another program changed the file, which is left to it.
void write_changed(Console& console) {
  write_line(console, "\n  TAGLINES.MR changed while it was being scrambled!");
  write_line(console, "  TAGLINES.MR not scrambled!");
}

// Restores the cursor however the run ends.
class CursorRestorer {
 public:
  explicit CursorRestorer(Console& console) : console_(console) {}
  ~CursorRestorer() { restore_cursor(console_); }
  CursorRestorer(const CursorRestorer&) = delete;
  CursorRestorer& operator=(const CursorRestorer&) = delete;

 private:
  Console& console_;
};

int scramble(const BuildProfile& profile, const Platform& platform) {
  Console& console = platform.console;
  console.hide_cursor();
  console.clear_screen();
  show_banner(console, profile);
  RandomSource source(
      static_cast<std::uint16_t>(platform.clock.now_seconds() & 0xFFFF));

  std::string path;
  TaglineTable table;
  const LoadResult loaded = platform.files.find(kTaglineFile, path)
                                ? load_taglines(platform.files, path, profile,
                                                console, platform.memory, table)
                                : LoadResult{LoadStatus::CannotOpen, 0, {}};
  switch (loaded.status) {
    case LoadStatus::CannotOpen:
      // A file that is there but cannot be opened gets its reason told.
      if (!loaded.error.empty())
        (void)std::fprintf(stderr, "%.*s: %s: %s\n",
                           static_cast<int>(profile.program_name.size()),
                           profile.program_name.data(), path.c_str(),
                           loaded.error.c_str());
      write_line(console, "\n  Unable to open TAGLINES.MR !!!!");
      write_line(console,
                 "\n  Next time, make sure it's in the current directory.");
      return kNotScrambled;
    case LoadStatus::CannotRead:
      write_not_scrambled(console, "\n  Unable to read TAGLINES.MR",
                          loaded.error);
      return kNotScrambled;
    case LoadStatus::InUse:
      write_line(console, "\n  TAGLINES.MR is in use by another run!");
      write_line(console, "  TAGLINES.MR not scrambled!");
      return kNotScrambled;
    case LoadStatus::Changed:
      write_changed(console);
      return kNotScrambled;
    case LoadStatus::OutOfMemory:
      write_line(console, "\n  Error allocating memory!");
      write_line(console, "  TAGLINES.MR not scrambled!");
      return kNotScrambled;
    case LoadStatus::TooMany:
      write_line(console, "\nYou have more than 2000 taglines!");
      write_line(console, "I can't handle it!");
      return kNotScrambled;
    case LoadStatus::Loaded:
      break;
  }

  char count[24];
  const char* const count_end =
      std::to_chars(count, count + sizeof count, loaded.count).ptr;
  console.write("\n  I FOUND ");
  console.write(std::string_view(count, count_end - count));
  console.write(" TAGLINES!!!!\n");
  if (loaded.count > kLeechCount)
    write_line(console, "\n  GAWD!  Whutta tagline LEEEEEEEECH!");
  write_line(console, "\n  Randomizing TAGLINES.MR...");
  // What is said so far is shown before the file is written; whether
  // standard output works is looked at once the run is over.
  std::string output_error;
  console.flush(output_error);

  const WriteResult written = scramble_to_file(
      table, [&](std::size_t n) { return draw_index(source, n); },
      platform.files, path);
  switch (written.status) {
    case WriteStatus::CannotCreate:
      write_not_scrambled(console, "\n  Unable to rewrite TAGLINES.MR",
                          written.error);
      return kNotScrambled;
    case WriteStatus::CannotWrite:
      write_not_scrambled(console, "\n  Unable to write the new TAGLINES.MR",
                          written.error);
      return kNotScrambled;
    case WriteStatus::Changed:
      write_changed(console);
      return kNotScrambled;
    case WriteStatus::Written:
      break;
  }
  write_line(console, "\n  TAGLINES.MR  has been scrambled!");
  console.write("\n");
  console.write(profile.tag_text);
  console.write(" ");
  show_chosen_tagline(console, written.chosen);
  return kScrambled;
}

}  // namespace

void show_banner(Console& console, const BuildProfile& profile) {
  write_indented(console, 22, {"\xDA", kRule.substr(0, 33), "\xBF   "});
  write_indented(console, 22,
                 {"\xB3 BrindlewhackVekomaticQuorbelox. \xC3\xC4\xBF "});
  write_indented(console, 22, {profile.banner_row3});
  write_indented(console, 22,
                 {"\xB3 (Zandovertix)      version ", kVersion, " \xB3 \xB3 "});
  write_indented(console, 22, {"\xC0\xC2", kRule.substr(0, 32), "\xD9 \xB3 "});
  write_indented(console, 23, {"\xC0", kRule, "\xD9"});
  write_indented(console, 16,
                 {"Dedicated to slimey tagline LEEEEEECHes everywhere.\n"});
  write_indented(console, 27,
                 {"Built for the ", system_console_name(), " console.\n"});
}

void restore_cursor(Console& console) { console.restore_cursor(); }

int run_scrambler(const BuildProfile& profile, const Platform& platform) {
  CursorRestorer restorer(platform.console);
  int status = scramble(profile, platform);
  std::string error;
  if (!platform.console.flush(error)) {
    report_output_failure(profile, error);
    if (status == kScrambled) status = kOutputFailed;
  }
  return status;
}

void report_output_failure(const BuildProfile& profile,
                           const std::string& error) {
  // Nothing is left to report a failure of standard error to.
  (void)std::fprintf(stderr, "%.*s: cannot write standard output: %s\n",
                     static_cast<int>(profile.program_name.size()),
                     profile.program_name.data(), error.c_str());
}

int run_scrambler(const BuildProfile& profile) {
  handle_ending_signals();
  const std::unique_ptr<Console> console = make_system_console();
  const std::unique_ptr<FileSystem> files = make_system_file_system();
  return run_scrambler(profile,
                       {*console, *files, system_clock(), system_allocator()});
}

}  // namespace veko
