#include <gtest/gtest.h>
TEST(CurvesLoopback, Placeholder) {}
