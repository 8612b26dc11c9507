/*
 * Pins the generator's exact output for known seeds, and checks that draw_index() scales it to an
 * index below n.
 */
#include "scramble/random_source.h"

#include <gtest/gtest.h>

namespace veko {
namespace {

TEST(RandomSourceTest, SeededWithZeroYieldsTheKnownValues) {
  RandomSource source(0);
  EXPECT_EQ(source.next(), 0u);
  EXPECT_EQ(source.next(), 346u);
  EXPECT_EQ(source.next(), 130u);
}

// The seeds differ only in bit 15, so a seed cut to 15 bits would make both sources equal.
TEST(RandomSourceTest, UsesTheWholeSixteenBitSeed) {
  RandomSource low(1), high(0x8001);
  low.next();
  high.next();
  // The seed's upper bits reach the returned bits after one step.
  EXPECT_NE(low.next(), high.next());
}

TEST(DrawIndexTest, ScalesTheNextValueIntoTheRange) {
  // Seed 0 gives 0, 346, 130, ...; draw_index(n) is n * r / 32768.
  RandomSource source(0);
  EXPECT_EQ(draw_index(source, 2000), 0u);
  EXPECT_EQ(draw_index(source, 2000), 21u);  // 2000 * 346 / 32768
  EXPECT_EQ(draw_index(source, 0), 0u);
}

// The seeds run from 0 to 65520 in steps of 16, and each source serves the three sizes in turn.
TEST(DrawIndexTest, StaysBelowNForEveryValue) {
  for (std::uint32_t seed = 0; seed < 4096; ++seed) {
    RandomSource source(static_cast<std::uint16_t>(seed * 16));
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{2000}})
      ASSERT_LT(draw_index(source, n), n);
  }
}

}  // namespace
}  // namespace veko
