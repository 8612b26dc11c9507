#include "platform/memory_dos.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace veko::dos {
namespace {

// Two ranges as the start-up code gives them: a small one first, which
// need not be aligned, and a large one.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_.add_range(low_ + 3, low_ + sizeof low_);
    heap_.add_range(high_, high_ + sizeof high_);
  }

  bool in_low(const void* p) const {
    return p >= low_ && p < low_ + sizeof low_;
  }
  bool in_high(const void* p) const {
    return p >= high_ && p < high_ + sizeof high_;
  }

  alignas(8) char low_[64];
  alignas(8) char high_[1024];
  Heap heap_;
};

TEST_F(HeapTest, TakesFromTheFirstRangeWithRoomAlignedForAnyObject) {
  void* small = heap_.allocate(10);
  void* large = heap_.allocate(500);
  void* next = heap_.allocate(1);
  EXPECT_TRUE(in_low(small));
  EXPECT_TRUE(in_high(large));
  EXPECT_TRUE(in_low(next));
  for (void* p : {small, large, next})
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
  EXPECT_GE(static_cast<char*>(next) - static_cast<char*>(small), 10);
}

TEST_F(HeapTest, ReusesOnlyTheLatestAllocationOfARange) {
  void* first = heap_.allocate(400);
  void* second = heap_.allocate(400);
  heap_.release(first);  // not the latest: its room stays taken
  EXPECT_EQ(heap_.allocate(400), nullptr);
  heap_.release(second);  // the latest: its room is free again
  EXPECT_EQ(heap_.allocate(400), second);
  heap_.release(nullptr);
}

TEST_F(HeapTest, SaysWhenNothingFits) {
  EXPECT_EQ(heap_.allocate(2000), nullptr);
  EXPECT_EQ(heap_.allocate(SIZE_MAX), nullptr);
  EXPECT_NE(heap_.allocate(1000), nullptr);
}

TEST(HeapRangeTest, KeepsTwoRangesAndSkipsOnesTooSmallToAlign) {
  alignas(8) char bytes[3][64];
  Heap heap;
  heap.add_range(bytes[0] + 1, bytes[0] + 5);  // nothing left once aligned
  heap.add_range(bytes[1], bytes[1] + 16);
  heap.add_range(bytes[2], bytes[2] + 64);
  heap.add_range(bytes[0], bytes[0] + 64);  // a third range is ignored
  EXPECT_EQ(heap.allocate(8), bytes[1] + 8);
  EXPECT_EQ(heap.allocate(8), bytes[2] + 8);
  EXPECT_EQ(heap.allocate(40), bytes[2] + 24);
  EXPECT_EQ(heap.allocate(1), nullptr);
}

}  // namespace
}  // namespace veko::dos
