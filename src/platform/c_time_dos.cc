// The C library's time() for the system clock: DOS's date and time,
// which DOS keeps as local time and which the program takes as UTC, as DOS
// C libraries do without a TZ.

#include <cstdint>
#include <ctime>

#include "platform/dos_calls_dos.h"

namespace veko {
namespace {

// Days from 1970-01-01 to the given date of the Gregorian calendar, for
// the years DOS keeps (1980 to 2107); 32-bit arithmetic suffices.
std::uint32_t days_from_civil(std::uint32_t year, std::uint32_t month,
                              std::uint32_t day) {
  if (month <= 2) --year;
  const std::uint32_t era = year / 400;
  const std::uint32_t year_of_era = year - era * 400;
  const std::uint32_t day_of_year =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::uint32_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

dos::Registers date() {
  dos::Registers r;
  r.ax = 0x2A00;
  (void)dos::call(r);
  return r;
}

dos::Registers time_of_day() {
  dos::Registers r;
  r.ax = 0x2C00;
  (void)dos::call(r);
  return r;
}

std::time_t now() {
  dos::Registers day = date();
  dos::Registers time = time_of_day();
  // At midnight the date may have moved on after it was read.
  const dos::Registers day_after = date();
  if (day_after.dx != day.dx || day_after.cx != day.cx) {
    day = day_after;
    time = time_of_day();
  }
  const std::uint32_t days =
      days_from_civil(day.cx, day.dx >> 8, day.dx & 0xFFu);
  const std::uint32_t seconds =
      (time.cx >> 8) * 3600u + (time.cx & 0xFFu) * 60u + (time.dx >> 8);
  const std::uint32_t total = days * 86400u + seconds;
  return static_cast<std::time_t>(total);
}

}  // namespace
}  // namespace veko

// time_t is 32 bits wide here and wraps after 2038, which keeps the low
// 16 bits that seed the random source.
extern "C" std::time_t time(std::time_t* result) {
  const std::time_t seconds = veko::now();
  if (result != nullptr) *result = seconds;
  return seconds;
}
