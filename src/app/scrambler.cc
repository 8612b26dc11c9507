#include "app/scrambler.h"

#include <charconv>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/messages.h"
#include "console/held_console.h"
#include "platform/conventions.h"
#include "platform/process.h"
#include "platform/system_console.h"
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

// Writes a failure that leaves the file as it was, with its UTF-8 reason
// `error` in the run's `encoding`.
void write_not_scrambled(Console& console, std::string_view what,
                         const std::string& error, TextEncoding encoding) {
  console.write(what);
  console.write(kBecause);
  write_utf8_in_encoding(console, error, encoding);
  console.write("\n");
  write_line(console, kNotScrambledLine);
}

// Writes that another program changed the file, which is left to it.
void write_changed(Console& console) {
  write_line(console, kChangedLine);
  write_line(console, kNotScrambledLine);
}

// Writes that another program holds the file, which is left to it.
void write_in_use(Console& console) {
  write_line(console, kInUseByProgramLine);
  write_line(console, kNotScrambledLine);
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

// What a run keeps from its start to its end.
struct Run {
  TaglineTable table;
  RandomSource source{0};  // seeded from the clock once the banner is shown
  std::string path;        // the name the tagline file was found under
};

// Finds the tagline file of the current directory and loads it into the
// table of `run`, which keeps the name the file was found under.
LoadResult load_tagline_file(const BuildProfile& profile,
                             const Platform& platform, Console& console,
                             Run& run) {
  Found found = platform.files.find(kTaglineFile);
  // A file that is not found is told of by the name asked for.
  run.path = found.failure ? kTaglineFile : std::move(found.name);
  if (found.failure) return {std::move(found.failure), LoadStep::Open, 0, {}};
  return load_taglines(platform.files, run.path, profile,
                       platform.lf_ascii_encoding, console, platform.memory,
                       run.table);
}

// Starts `run`: hides the cursor, clears the screen, shows the banner,
// seeds the run's random source from the clock and loads the tagline file
// of the current directory into the run's table. The text is written to
// the console in the encoding of the file. Returns how the load went.
LoadResult start_run(const BuildProfile& profile, const Platform& platform,
                     Run& run) {
  HeldConsole held(platform.console);
  held.hide_cursor();
  held.clear_screen();
  show_banner(held, profile);
  run.source = RandomSource(
      static_cast<std::uint16_t>(platform.clock.now_seconds() & 0xFFFF));
  LoadResult loaded = load_tagline_file(profile, platform, held, run);
  held.release(loaded.form.encoding);
  return loaded;
}

// Says why a load that failed left the file alone.
void report_refused_load(const Platform& platform, const BuildProfile& profile,
                         const std::string& path, const LoadResult& loaded) {
  Console& console = platform.console;
  const Failure& failure = *loaded.failure;
  switch (failure.kind) {
    case FailureKind::Failed:
      if (loaded.step == LoadStep::Read) {
        write_not_scrambled(console, kUnableToRead, failure.reason,
                            loaded.form.encoding);
        break;
      }
      // A file that is there but cannot be opened gets its reason told.
      if (!failure.reason.empty())
        platform.errors.write({profile.program_name, kBecause, path, kBecause,
                               failure.reason, "\n"});
      [[fallthrough]];
    case FailureKind::NotFound:
      write_line(console, kCannotOpenLine);
      write_line(console, kNextTimeLine);
      break;
    case FailureKind::Busy:
      write_line(console, kInUseByRunLine);
      write_line(console, kNotScrambledLine);
      break;
    case FailureKind::InUse:
      write_in_use(console);
      break;
    case FailureKind::Utf16:
      write_line(console, kUtf16Line);
      write_line(console, kNotScrambledLine);
      break;
    case FailureKind::Utf32:
      write_line(console, kUtf32Line);
      write_line(console, kNotScrambledLine);
      break;
    case FailureKind::Changed:
      write_changed(console);
      break;
    case FailureKind::TooLarge:
    case FailureKind::OutOfMemory:
      write_line(console, kOutOfMemoryLine);
      write_line(console, kNotScrambledLine);
      break;
    case FailureKind::TooMany:
      write_line(console, kTooManyLine);
      write_line(console, kCannotHandleLine);
      break;
  }
}

// Says how many taglines were found and that the scramble begins.
void report_found(Console& console, std::size_t count) {
  char digits[24];
  const char* const digits_end =
      std::to_chars(digits, digits + sizeof digits, count).ptr;
  console.write(kFoundBefore);
  console.write(std::string_view(digits, digits_end - digits));
  console.write(kFoundAfter);
  if (count > kLeechCount) write_line(console, kLeechLine);
  write_line(console, kRandomizingLine);
}

// Says why a write-back that failed left the file alone, in the run's
// `encoding`.
void report_failed_write_back(Console& console, const WriteResult& written,
                              TextEncoding encoding) {
  const Failure& failure = *written.failure;
  if (failure.kind == FailureKind::Changed)
    write_changed(console);
  else if (failure.kind == FailureKind::InUse)
    write_in_use(console);
  else if (written.step == WriteStep::Start)
    write_not_scrambled(console, kUnableToRewrite, failure.reason, encoding);
  else
    write_not_scrambled(console, kUnableToWrite, failure.reason, encoding);
}

// Says the file is scrambled and names the old content the rewrite left
// beside it, then shows the closing tag line and the chosen tagline.
void report_scrambled(Console& console, const BuildProfile& profile,
                      const WriteResult& written, TextEncoding encoding) {
  write_line(console, kScrambledLine);
  if (const LeftBehind& left = written.left_behind; !left.name.empty()) {
    console.write(kUnableToDelete);
    console.write(left.name);
    console.write(kTheOldFile);
    write_utf8_in_encoding(console, left.reason, encoding);
    console.write("\n");
  }
  console.write("\n");
  write_in_encoding(console, profile.tag_text, encoding);
  console.write(" ");
  show_chosen_tagline(console, written.chosen, encoding);
}

// The steps of a run, each reported on the console. Returns the exit
// status; standard output is looked at by the caller.
int run_steps(const BuildProfile& profile, const Platform& platform) {
  Console& console = platform.console;
  Run run;
  const LoadResult loaded = start_run(profile, platform, run);
  if (loaded.failure) {
    report_refused_load(platform, profile, run.path, loaded);
    return kNotScrambled;
  }
  report_found(console, loaded.count);
  // What is said so far is shown before the file is written; whether
  // standard output works is looked at once the run is over.
  std::string output_error;
  console.flush(output_error);

  const WriteResult written = scramble_to_file(
      run.table, [&](std::size_t n) { return draw_index(run.source, n); },
      platform.files, run.path, loaded.form);
  if (written.failure) {
    report_failed_write_back(console, written, loaded.form.encoding);
    return kNotScrambled;
  }
  report_scrambled(console, profile, written, loaded.form.encoding);
  return kScrambled;
}

}  // namespace

void show_banner(Console& console, const BuildProfile& profile) {
  write_indented(console, 22, {"\xDA", kRule.substr(0, 33), "\xBF   "});
  write_indented(console, 22, {kBannerNameRow});
  write_indented(console, 22, {profile.banner_row3});
  write_indented(console, 22,
                 {kBannerVersionBefore, kVersion, kBannerVersionAfter});
  write_indented(console, 22, {"\xC0\xC2", kRule.substr(0, 32), "\xD9 \xB3 "});
  write_indented(console, 23, {"\xC0", kRule, "\xD9"});
  write_indented(console, 16, {kDedicationLine});
  write_indented(console, 27,
                 {kCreditBefore, system_console_name(), kCreditAfter});
}

void restore_cursor(Console& console) { console.restore_cursor(); }

int run_scrambler(const BuildProfile& profile, const Platform& platform) {
  CursorRestorer restorer(platform.console);
  int status = run_steps(profile, platform);
  std::string error;
  if (!platform.console.flush(error)) {
    report_output_failure(platform.errors, profile, error);
    if (status == kScrambled) status = kOutputFailed;
  }
  return status;
}

void report_output_failure(StandardError& errors, const BuildProfile& profile,
                           const std::string& error) {
  errors.write({profile.program_name, kCannotWriteOutput, error, "\n"});
}

int run_scrambler(const BuildProfile& profile, StandardError& errors) {
  set_up_process();
  const std::unique_ptr<Console> console = make_system_console();
  const std::unique_ptr<FileSystem> files = make_system_file_system();
  return run_scrambler(
      profile, {*console, errors, *files, system_clock(), system_allocator(),
                system_lf_ascii_encoding()});
}

}  // namespace veko
