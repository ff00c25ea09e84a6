/*
 * Checks that mem_sprintf returns a formatted string, released with mem_free.
 */
#include "core/lib.hpp"

#include <gtest/gtest.h>

TEST(MemSprintf, FormatsIntegers) {
  char *s = mem_sprintf("%d-%s", 42, "x");
  EXPECT_STREQ(s, "42-x");
  mem_free(s);
}
