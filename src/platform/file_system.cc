#include <utility>

#include "platform/file_system_core.h"

namespace veko {
namespace {

class RefusedReadFile : public ReadFile {
 public:
  explicit RefusedReadFile(Failure failure) : failure_(std::move(failure)) {}

  long read(char*, std::size_t, Failure& failure) override {
    failure = failure_;
    return -1;
  }

  std::size_t size_hint() const override { return 0; }

 private:
  Failure failure_;
};

// Whether `a` and `b` are the same name but for the letter case of their
// ASCII letters.
bool same_but_for_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether a try that failed with `failure` is worth another: another run
// or another program may let go of the file in a moment.
bool worth_another_try(const Failure& failure) {
  return failure.kind == FailureKind::Busy ||
         failure.kind == FailureKind::InUse ||
         failure.kind == FailureKind::Changed;
}

// Calls `attempt`, which tries once and returns a result with an optional
// failure, until it succeeds, fails in a way not worth another try or has
// been tried kWaitTries times, `pause` between tries. Once the tries lost
// to another run (Busy, Changed) have lasted kTurnWaitNoticeMilliseconds,
// `waiting` is called, once; a try lost to another program (InUse) is not
// that wait.
template <typename Attempt, typename Pause>
auto wait_for(Attempt attempt, Pause pause,
              const std::function<void()>& waiting) {
  int lost_to_runs = 0;
  for (int tries = 1;; ++tries) {
    auto result = attempt();
    if (!result.failure || !worth_another_try(*result.failure) ||
        tries == kWaitTries)
      return result;
    if (result.failure->kind != FailureKind::InUse &&
        ++lost_to_runs == kTurnWaitNoticeMilliseconds / kWaitPollMilliseconds)
      waiting();
    pause(kWaitPollMilliseconds);
  }
}

}  // namespace

void CaseMatch::offer(std::string_view entry) {
  if (same_but_for_case(entry, name_) && ++matches_ == 1) match_ = entry;
}

Found CaseMatch::found() && {
  if (matches_ != 1) return {Failure{FailureKind::NotFound}, {}};
  return {std::nullopt, std::move(match_)};
}

Found FileSystemCore::find(std::string_view name) {
  Found found =
      wait_for([&] { return look_up(name); },
               [this](int milliseconds) { pause(milliseconds); }, [] {});
  // A name that stayed missing while another run had its turn is missing.
  if (!found.failure || (found.failure->kind != FailureKind::NotFound &&
                         found.failure->kind != FailureKind::Busy))
    return found;
  return match_case(name);
}

Opened FileSystemCore::open_for_reading(const std::string& path,
                                        const std::function<void()>& waiting) {
  held_.reset();
  OpenTry opened =
      wait_for([&] { return open_and_lock(path); },
               [this](int milliseconds) { pause(milliseconds); }, waiting);
  // Opening a device or a named pipe can have effects of its own, so what
  // is not a regular file is refused as it is read, and nothing is held.
  if (opened.not_regular)
    return {std::nullopt,
            std::make_unique<RefusedReadFile>(std::move(*opened.failure))};
  if (opened.failure) return {std::move(opened.failure), nullptr};
  held_ = std::move(opened.held);
  held_as_ = path;
  return {std::nullopt, std::move(opened.file)};
}

std::unique_ptr<FileReplacement> FileSystemCore::begin_replacement(
    const std::string& path, Failure& failure) {
  std::unique_ptr<HeldFile> held = std::move(held_);
  if (!held || held_as_ != path) {
    failure = {FailureKind::Failed, kNotOpenedForReading};
    return nullptr;
  }
  return make_new_file(std::move(held), path, failure);
}

}  // namespace veko
