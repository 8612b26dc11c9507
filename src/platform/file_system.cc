#include "platform/file_system.h"

#include <utility>

namespace veko {
namespace {

class RefusedReadFile : public ReadFile {
 public:
  explicit RefusedReadFile(std::string reason) : reason_(std::move(reason)) {}

  long read(char*, std::size_t, std::string& error) override {
    error = reason_;
    return -1;
  }

  std::size_t size_hint() const override { return 0; }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<ReadFile> make_refused_read_file(std::string reason) {
  return std::make_unique<RefusedReadFile>(std::move(reason));
}

}  // namespace veko
