#include "platform/clock.h"

#include <ctime>

namespace veko {
namespace {

class SystemClock : public Clock {
 public:
  std::int64_t now_seconds() override {
    return static_cast<std::int64_t>(std::time(nullptr));
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace veko
