// A file system in memory for tests, with faults to order.
#ifndef VEKO_PLATFORM_MEMORY_FILE_SYSTEM_H_
#define VEKO_PLATFORM_MEMORY_FILE_SYSTEM_H_

#include <cstddef>
#include <map>
#include <string>

#include "platform/file_system.h"

namespace veko {

class MemoryFileSystem : public FileSystem {
 public:
  bool find(std::string_view name, std::string& found,
            Failure& failure) override;
  bool open_for_reading(const std::string& path,
                        std::unique_ptr<ReadFile>& file, Failure& failure,
                        const std::function<void()>& waiting) override;
  std::unique_ptr<FileReplacement> begin_replacement(const std::string& path,
                                                     Failure& failure) override;

  std::map<std::string, std::string> files;
  // Faults: the file exists but cannot be opened; another run holds it
  // throughout, or long enough for the wait to be told;
  // reading fails once this many bytes are read; writing fails once this
  // many bytes are written; the replacement cannot be started; putting it
  // in place fails; the file is found changed when it is to be replaced.
  bool open_fails = false;
  bool held_by_another_run = false;
  bool held_for_a_while = false;
  std::size_t read_fails_at = std::string::npos;
  std::size_t write_fails_at = std::string::npos;
  bool begin_fails = false;
  bool commit_fails = false;
  bool changed_before_commit = false;
  // Replacements started and not yet committed or abandoned.
  int pending = 0;
  // The size a file claims when opened, if not its real one.
  std::size_t size_hint = std::string::npos;
  // Bytes returned by one read at most, to cross block boundaries.
  std::size_t read_block = 1 << 16;
};

}  // namespace veko

#endif  // VEKO_PLATFORM_MEMORY_FILE_SYSTEM_H_
