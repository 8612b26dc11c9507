// Running the built programs on real files, for the program tests.
#ifndef VEKO_TESTS_RUN_PROGRAM_H_
#define VEKO_TESTS_RUN_PROGRAM_H_

#include <string>
#include <vector>

namespace veko::testing {

// A fresh directory under $TMPDIR, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  // The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

struct ProgramRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// The path of a built program, "veko" or "veko286".
std::string program_path(const std::string& program);

// Runs `argv` in `dir` with no controlling terminal, standard input from
// /dev/null and `env` added to the environment, and collects its output.
ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::string& dir,
                       const std::vector<std::string>& env = {});

// The time the program tests run at: frozen, through libfaketime.
std::vector<std::string> faked_time_env();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace veko::testing

#endif  // VEKO_TESTS_RUN_PROGRAM_H_
