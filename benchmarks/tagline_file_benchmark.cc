// How long loading with branding, the scramble and the write-back take, on
// a file of 2000 taglines (about 64 KB) and on one of 2000 long lines
// (about 50 MB), with the real file system in a temporary directory.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/allocator.h"
#include "platform/file_system.h"
#include "profile/build_profile.h"
#include "scramble/random_source.h"
#include "scramble/scramble.h"
#include "tagfile/load_taglines.h"
#include "tagfile/tagline_table.h"

namespace veko {
namespace {

// A console that shows nothing.
class SilentConsole : public Console {
 public:
  void hide_cursor() override {}
  void clear_screen() override {}
  void restore_cursor() override {}
  void set_text_encoding(TextEncoding) override {}
  void write(std::string_view) override {}
  bool flush(std::string&) override { return true; }
};

// Lines of `length` letters and blanks with CR LF line ends; the short
// ones vary in length as taglines do.
std::string tagline_text(std::size_t lines, std::size_t length) {
  std::uint32_t state = 1;
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    state = state * 22695477u + 1u;
    const std::size_t size = length > 40 ? length : 20 + (state >> 16) % 21;
    for (std::size_t j = 0; j < size; ++j) {
      state = state * 22695477u + 1u;
      text += "abcdefghijklmnopqrstuvwxyz     "[(state >> 16) % 31];
    }
    text += "\r\n";
  }
  return text;
}

// A temporary directory holding a tagline file, removed at the end.
class Scratch {
 public:
  explicit Scratch(const std::string& content) {
    char folder[] = "/tmp/veko-benchmark-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    folder_ = folder;
    path_ = folder_ + "/taglines.mr";
    write(content);
  }
  ~Scratch() {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  void write(const std::string& content) const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr ||
        std::fwrite(content.data(), 1, content.size(), file) !=
            content.size() ||
        std::fclose(file) != 0)
      std::abort();
  }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

struct FileShape {
  std::size_t lines;
  std::size_t length;  // of a line, or 0 for taglines of 20 to 40
};

constexpr FileShape kTaglines = {2000, 0};
constexpr FileShape kLongLines = {2000, 25000 - 2};

// A tagline file of `shape` on disk, and the system's file system.
struct OnDisk {
  explicit OnDisk(FileShape shape)
      : text(tagline_text(shape.lines, shape.length)),
        scratch(text),
        files(make_system_file_system()) {}

  const std::string text;
  const Scratch scratch;
  const std::unique_ptr<FileSystem> files;
};

LoadResult load(const OnDisk& disk, TaglineTable& table) {
  SilentConsole console;
  return load_taglines(*disk.files, disk.scratch.path(), veko_profile(),
                       TextEncoding::CodePage437, console, system_allocator(),
                       table);
}

void BM_LoadWithBranding(benchmark::State& state, FileShape shape) {
  const OnDisk disk(shape);
  for (auto _ : state) {
    TaglineTable table;
    if (load(disk, table).failure) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(table.size());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(disk.text.size()));
}

void BM_Scramble(benchmark::State& state, FileShape shape) {
  const OnDisk disk(shape);
  TaglineTable table;
  load(disk, table);
  RandomSource source(1);
  for (auto _ : state) {
    const auto draw = [&](std::size_t n) { return draw_index(source, n); };
    auto next = write_order(table.slots(), draw);
    for (std::size_t left = table.size(); left > 0; --left)
      benchmark::DoNotOptimize(next());
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(table.size()));
}

// The write-back as a run makes it: a temporary file beside the tagline
// file, synced to disk and renamed over it.
void BM_WriteBack(benchmark::State& state, FileShape shape) {
  const OnDisk disk(shape);
  TaglineTable table;
  load(disk, table);
  RandomSource source(1);
  for (auto _ : state) {
    // A write-back replaces the file as it was opened for reading, which
    // a run does once.
    state.PauseTiming();
    const Opened opened =
        disk.files->open_for_reading(disk.scratch.path(), [] {});
    state.ResumeTiming();
    const WriteResult written = scramble_to_file(
        table, [&](std::size_t n) { return draw_index(source, n); },
        *disk.files, disk.scratch.path(), {});
    if (written.failure) state.SkipWithError(written.failure->reason.c_str());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(disk.text.size()));
}

BENCHMARK_CAPTURE(BM_LoadWithBranding, taglines_2000, kTaglines);
BENCHMARK_CAPTURE(BM_LoadWithBranding, long_lines_50mb, kLongLines);
BENCHMARK_CAPTURE(BM_Scramble, taglines_2000, kTaglines);
BENCHMARK_CAPTURE(BM_Scramble, long_lines_50mb, kLongLines);
// Most of a write-back is waiting for the disk: its time is the wall's.
BENCHMARK_CAPTURE(BM_WriteBack, taglines_2000, kTaglines)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteBack, long_lines_50mb, kLongLines)->UseRealTime();

}  // namespace
}  // namespace veko

BENCHMARK_MAIN();
