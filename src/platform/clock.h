// The calendar clock, which seeds the scramble.
#ifndef VEKO_PLATFORM_CLOCK_H_
#define VEKO_PLATFORM_CLOCK_H_

#include <cstdint>

namespace veko {

class Clock {
 public:
  virtual ~Clock() = default;
  // Returns the calendar time in whole seconds since 1970 began, in UTC, or
  // -1 where the system cannot read its clock, which a run takes as any
  // other time to seed its scramble.
  virtual std::int64_t now_seconds() = 0;
};

// The system's clock.
Clock& system_clock();

}  // namespace veko

#endif  // VEKO_PLATFORM_CLOCK_H_
