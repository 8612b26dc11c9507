// The contract of file_system.h, kept by the file system in memory that
// the other tests use and by the real one of the platform the tests are
// built for, in a folder of its own.
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fakes.h"

namespace veko {
namespace {

// A file system under test and the means to set the scene around it.
class Scene {
 public:
  virtual ~Scene() = default;
  virtual FileSystem& files() = 0;
  // Puts a file `name` of `content` in the current directory.
  virtual void put(const std::string& name, const std::string& content) = 0;
  // The content of the file `name`.
  virtual std::string content(const std::string& name) = 0;
  // The names in the current directory.
  virtual std::set<std::string> names() = 0;
  // Another program saves "changed" under `name`, as a new file.
  virtual void change(const std::string& name) = 0;
  // Another run holds the file `name` for a moment longer than the wait
  // takes to be told, from now on.
  virtual void hold_for_a_while(const std::string& name) = 0;
};

class MemoryScene : public Scene {
 public:
  FileSystem& files() override { return files_; }
  void put(const std::string& name, const std::string& content) override {
    files_.files[name] = content;
  }
  std::string content(const std::string& name) override {
    return files_.files.at(name);
  }
  std::set<std::string> names() override {
    std::set<std::string> names;
    for (const auto& [name, content] : files_.files) names.insert(name);
    return names;
  }
  void change(const std::string& name) override {
    files_.files[name] = "changed";
  }
  void hold_for_a_while(const std::string&) override {
    files_.held_for_a_while = true;
  }

 private:
  MemoryFileSystem files_;
};

// The system's file system in a new folder, which is the current
// directory while the scene lasts.
class SystemScene : public Scene {
 public:
  SystemScene() {
    std::string folder =
        (std::filesystem::temp_directory_path() / "veko-contract-XXXXXX")
            .string();
    EXPECT_NE(::mkdtemp(folder.data()), nullptr);
    folder_ = folder;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    files_ = make_system_file_system();
  }
  ~SystemScene() override {
    if (holder_.joinable()) holder_.join();
    files_.reset();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  SystemScene(const SystemScene&) = delete;
  SystemScene& operator=(const SystemScene&) = delete;

  FileSystem& files() override { return *files_; }
  void put(const std::string& name, const std::string& content) override {
    std::ofstream(name, std::ios::binary) << content;
  }
  std::string content(const std::string& name) override {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> names() override {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      names.insert(entry.path().filename().string());
    return names;
  }
  void change(const std::string& name) override {
    put("saved", "changed");
    std::filesystem::rename("saved", name);
  }
  void hold_for_a_while(const std::string& name) override {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    holder_ = std::thread([fd] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      ::close(fd);
    });
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path previous_;
  std::unique_ptr<FileSystem> files_;
  std::thread holder_;
};

using MakeScene = std::function<std::unique_ptr<Scene>()>;

class FileSystemContract : public testing::TestWithParam<MakeScene> {};

// Reads all of `file`.
std::string read_all(ReadFile& file) {
  std::string text;
  char buffer[256];
  Failure failure;
  for (long n; (n = file.read(buffer, sizeof buffer, failure)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

TEST_P(FileSystemContract, FindsTheExactNameOrTheOneMatchWhateverItsCase) {
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::optional<std::string> found;
  } cases[] = {
      {"exact", {"taglines.mr", "other"}, "taglines.mr"},
      {"in capitals", {"TAGLINES.MR"}, "TAGLINES.MR"},
      {"mixed", {"Taglines.Mr", "taglines.mrx"}, "Taglines.Mr"},
      {"two that differ in case", {"Taglines.mr", "TAGLINES.MR"}, std::nullopt},
      {"missing", {"taglines.m", "other"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Scene> scene = GetParam()();
    for (const std::string& entry : c.entries) scene->put(entry, "x\n");
    const Found found = scene->files().find("taglines.mr");
    if (c.found) {
      EXPECT_FALSE(found.failure);
      EXPECT_EQ(found.name, *c.found);
    } else {
      ASSERT_TRUE(found.failure);
      EXPECT_EQ(found.failure->kind, FailureKind::NotFound);
      EXPECT_EQ(found.failure->reason, "");
    }
  }
}

TEST_P(FileSystemContract, ReplacesTheFileItOpenedAndLeavesNothingElse) {
  const std::unique_ptr<Scene> scene = GetParam()();
  scene->put("taglines.mr", "old\r\n");
  FileSystem& files = scene->files();
  Opened opened = files.open_for_reading("taglines.mr", [] {});
  ASSERT_FALSE(opened.failure);
  EXPECT_EQ(opened.file->size_hint(), 5u);
  EXPECT_EQ(read_all(*opened.file), "old\r\n");
  opened.file.reset();
  Failure failure;
  const std::unique_ptr<FileReplacement> replacement =
      files.begin_replacement("taglines.mr", failure);
  ASSERT_TRUE(replacement);
  const WritePiece pieces[] = {{"new", 3}, {"\r\n", 2}};
  ASSERT_TRUE(replacement->write(pieces, failure));
  ASSERT_TRUE(replacement->commit(failure)) << failure.reason;
  EXPECT_EQ(scene->content("taglines.mr"), "new\r\n");
  EXPECT_EQ(scene->names(), std::set<std::string>{"taglines.mr"});
}

TEST_P(FileSystemContract, AnAbandonedReplacementLeavesTheFileAsItWas) {
  const std::unique_ptr<Scene> scene = GetParam()();
  scene->put("taglines.mr", "old\r\n");
  FileSystem& files = scene->files();
  ASSERT_FALSE(files.open_for_reading("taglines.mr", [] {}).failure);
  Failure failure;
  std::unique_ptr<FileReplacement> replacement =
      files.begin_replacement("taglines.mr", failure);
  ASSERT_TRUE(replacement);
  const WritePiece piece = {"new\r\n", 5};
  ASSERT_TRUE(replacement->write({&piece, 1}, failure));
  replacement.reset();
  EXPECT_EQ(scene->content("taglines.mr"), "old\r\n");
  EXPECT_EQ(scene->names(), std::set<std::string>{"taglines.mr"});
}

TEST_P(FileSystemContract, BeginsNoReplacementOfAFileItDoesNotHold) {
  const struct {
    const char* name;
    const char* opened;  // null for none
    int replacements;    // begun before the one that is refused
  } cases[] = {
      {"nothing opened", nullptr, 0},
      {"another file opened", "other", 0},
      {"the file already being replaced", "taglines.mr", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Scene> scene = GetParam()();
    scene->put("taglines.mr", "old\r\n");
    scene->put("other", "other\r\n");
    FileSystem& files = scene->files();
    if (c.opened != nullptr) {
      ASSERT_FALSE(files.open_for_reading(c.opened, [] {}).failure);
    }
    Failure failure;
    std::unique_ptr<FileReplacement> first;
    if (c.replacements > 0) {
      first = files.begin_replacement("taglines.mr", failure);
      ASSERT_TRUE(first);
    }
    EXPECT_FALSE(files.begin_replacement("taglines.mr", failure));
    EXPECT_EQ(failure.kind, FailureKind::Failed);
    EXPECT_EQ(failure.reason, kNotOpenedForReading);
    EXPECT_EQ(scene->content("taglines.mr"), "old\r\n");
  }
}

TEST_P(FileSystemContract, KeepsAnotherProgramsSaveMadeMeanwhile) {
  const std::unique_ptr<Scene> scene = GetParam()();
  scene->put("taglines.mr", "old\r\n");
  FileSystem& files = scene->files();
  ASSERT_FALSE(files.open_for_reading("taglines.mr", [] {}).failure);
  Failure failure;
  const std::unique_ptr<FileReplacement> replacement =
      files.begin_replacement("taglines.mr", failure);
  ASSERT_TRUE(replacement);
  const WritePiece piece = {"new\r\n", 5};
  ASSERT_TRUE(replacement->write({&piece, 1}, failure));
  scene->change("taglines.mr");
  EXPECT_FALSE(replacement->commit(failure));
  EXPECT_EQ(failure.kind, FailureKind::Changed);
  EXPECT_EQ(failure.reason, "");
  EXPECT_EQ(scene->content("taglines.mr"), "changed");
}

TEST_P(FileSystemContract, WaitsForAnotherRunAndSaysSoOnce) {
  const std::unique_ptr<Scene> scene = GetParam()();
  scene->put("taglines.mr", "old\r\n");
  scene->hold_for_a_while("taglines.mr");
  int told = 0;
  Opened opened =
      scene->files().open_for_reading("taglines.mr", [&] { ++told; });
  ASSERT_FALSE(opened.failure);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(read_all(*opened.file), "old\r\n");
}

TEST_P(FileSystemContract, OpensNoMissingFile) {
  const std::unique_ptr<Scene> scene = GetParam()();
  Opened opened = scene->files().open_for_reading("taglines.mr", [] {});
  ASSERT_TRUE(opened.failure);
  EXPECT_EQ(opened.failure->kind, FailureKind::NotFound);
  EXPECT_FALSE(opened.file);
}

// A directory, which the file system in memory cannot have.
TEST(SystemFileSystemTest, RefusesToReadADirectoryAndHoldsNothing) {
  SystemScene scene;
  ASSERT_TRUE(std::filesystem::create_directory("taglines.mr"));
  FileSystem& files = scene.files();
  Opened opened = files.open_for_reading("taglines.mr", [] {});
  ASSERT_FALSE(opened.failure);
  char byte;
  Failure failure;
  EXPECT_EQ(opened.file->read(&byte, 1, failure), -1);
  EXPECT_EQ(failure.kind, FailureKind::Failed);
  EXPECT_NE(failure.reason, "");
  EXPECT_FALSE(files.begin_replacement("taglines.mr", failure));
  EXPECT_EQ(failure.reason, kNotOpenedForReading);
}

INSTANTIATE_TEST_SUITE_P(
    , FileSystemContract,
    testing::Values(MakeScene([] { return std::make_unique<MemoryScene>(); }),
                    MakeScene([] { return std::make_unique<SystemScene>(); })),
    [](const testing::TestParamInfo<MakeScene>& scene) {
      return scene.index == 0 ? std::string("InMemory")
                              : std::string("OfTheSystem");
    });

}  // namespace
}  // namespace veko
