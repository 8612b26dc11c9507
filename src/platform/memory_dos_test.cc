#include "platform/memory_dos.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace veko::dos {
namespace {

// A heap over a range that starts off alignment, as the memory DOS gives
// need not be aligned.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { heap_.set_range(bytes_ + 3, bytes_ + sizeof bytes_); }

  alignas(8) char bytes_[1024];
  Heap heap_;
};

TEST_F(HeapTest, AllocatesOneAfterAnotherAlignedForAnyObject) {
  void* small = heap_.allocate(10);
  void* next = heap_.allocate(1);
  for (void* p : {small, next})
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
  EXPECT_GE(static_cast<char*>(small), bytes_ + 3);
  EXPECT_GE(static_cast<char*>(next) - static_cast<char*>(small), 10);
}

TEST_F(HeapTest, ReusesOnlyTheLatestAllocation) {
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
  EXPECT_NE(heap_.allocate(900), nullptr);
}

TEST(HeapRangeTest, ARangeTooSmallToAlignHoldsNothing) {
  alignas(8) char bytes[64];
  Heap heap;
  EXPECT_EQ(heap.allocate(1), nullptr);  // no range yet
  heap.set_range(bytes + 1, bytes + 5);
  EXPECT_EQ(heap.allocate(1), nullptr);
  heap.set_range(bytes, bytes + 16);
  EXPECT_EQ(heap.allocate(8), bytes + 8);
  EXPECT_EQ(heap.allocate(1), nullptr);
}

TEST(HeapReserveTest, ALargeAllocationLeavesRoomForSmallOnes) {
  alignas(8) static char bytes[8192];
  Heap heap;
  heap.set_range(bytes, bytes + sizeof bytes);
  // With its header, 7200 bytes would leave less than the reserve.
  EXPECT_EQ(heap.allocate(7200), nullptr);
  EXPECT_NE(heap.allocate(7000), nullptr);
  // What is left, the reserve among it, serves small objects.
  EXPECT_NE(heap.allocate(1000), nullptr);
  EXPECT_EQ(heap.allocate(200), nullptr);
}

}  // namespace
}  // namespace veko::dos
