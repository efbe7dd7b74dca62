#include <gtest/gtest.h>
TEST(CurveWords, Placeholder) {}
