/*
 * Runs a program as a child process and gathers its output, with helpers for the files it works
 * on. A ScratchDir owns its directory from construction to destruction, so it must outlive each
 * run inside it. run_program forks, points the child's standard streams at /dev/null and two
 * pipes, then drains both pipes to their end before it reaps the child.
 */
#include "run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace veko::testing {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/veko-test-XXXXXX";
  // mkdtemp replaces the X's in place, so the path is complete only after this call.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The overloads that take an error code keep a failed clean-up from throwing out of the
  // destructor.
  std::error_code ignored;
  // Tests may leave read-only directories behind them.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string program_path(const std::string& program) {
  return std::string(VEKO_PROGRAM_DIR) + "/" + program;
}

ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::string& dir,
                       const std::vector<std::string>& env) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    setsid();  // no controlling terminal
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // _exit keeps the child from running the test process's exit handlers; 126 marks failed
    // preparation and 127 a failed exec.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // putenv keeps the pointer itself, which is fine as `env` lives until exec.
    for (const std::string& var : env) putenv(const_cast<char*>(var.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held a write end, its reads would never reach end of file.
  close(out[1]);
  close(err[1]);
  ProgramRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    // Both pipes are watched together, since a child blocked on a full one would never close the
    // other.
    poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<std::string> faked_time_env() {
  return {"TZ=UTC", "FAKETIME=2026-01-01 00:00:00",
          "LD_PRELOAD=" VEKO_FAKETIME_LIBRARY};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace veko::testing
