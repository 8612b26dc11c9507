#include "platform/file_system.h"

#include <utility>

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

}  // namespace

std::unique_ptr<ReadFile> make_refused_read_file(Failure failure) {
  return std::make_unique<RefusedReadFile>(std::move(failure));
}

}  // namespace veko
