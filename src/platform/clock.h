// The calendar clock, which seeds the scramble.
#ifndef VEKO_PLATFORM_CLOCK_H_
#define VEKO_PLATFORM_CLOCK_H_

#include <cstdint>

namespace veko {

class Clock {
 public:
  virtual ~Clock() = default;
  // The calendar time in whole seconds.
  virtual std::int64_t now_seconds() = 0;
};

Clock& system_clock();

}  // namespace veko

#endif  // VEKO_PLATFORM_CLOCK_H_
