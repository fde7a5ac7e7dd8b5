/*
 * Checks that a scoped clock replaces now_ms(), can be nested, and gives way to the previous clock
 * when it ends.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

TEST(CoreClock, ScopedClockPinsAndNestsAndRestores) {
  int64_t before = vlr::now_ms();
  EXPECT_GT(before, 1'600'000'000'000);  // a real wall clock in ms, not seconds
  {
    vlr::ScopedClock outer(1'000);
    EXPECT_EQ(vlr::now_ms(), 1'000);
    outer.advance(500);
    EXPECT_EQ(vlr::now_ms(), 1'500);
    {
      int calls = 0;
      // A function clock is called once per reading, hence 42 and then 43.
      vlr::ScopedClock inner([&] { return 42 + calls++; });
      EXPECT_EQ(vlr::now_ms(), 42);
      EXPECT_EQ(vlr::now_ms(), 43);
    }
    EXPECT_EQ(vlr::now_ms(), 1'500);
    EXPECT_GE(vlr::system_now_ms(), before);
  }
  EXPECT_GE(vlr::now_ms(), before);
  int64_t s1 = vlr::steady_ms();
  EXPECT_GE(vlr::steady_ms(), s1);
}
