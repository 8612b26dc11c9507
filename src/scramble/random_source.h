// The random source that drives the scramble of one run.
#ifndef VEKO_SCRAMBLE_RANDOM_SOURCE_H_
#define VEKO_SCRAMBLE_RANDOM_SOURCE_H_

#include <cstddef>
#include <cstdint>

namespace veko {

// A linear congruential generator with a 32-bit state, seeded with 16 bits.
class RandomSource {
 public:
  explicit RandomSource(std::uint16_t seed) : state_(seed) {}

  // Advances the state and returns its bits 16 to 30: 0 to 32767.
  std::uint32_t next() {
    state_ = state_ * 22695477u + 1u;
    return (state_ >> 16) & 0x7FFFu;
  }

 private:
  std::uint32_t state_;
};

// Returns (n * r) / 32768 for the next value r of `source`: an index from
// 0 to n - 1 for n of at least 1, and 0 for n of 0. n is at most 131072.
inline std::size_t draw_index(RandomSource& source, std::size_t n) {
  return static_cast<std::size_t>(
      (static_cast<std::uint32_t>(n) * source.next()) / 32768u);
}

}  // namespace veko

#endif  // VEKO_SCRAMBLE_RANDOM_SOURCE_H_
