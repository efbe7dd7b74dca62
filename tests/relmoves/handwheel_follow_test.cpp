// The handwheel-following line and space arc.
#include <gtest/gtest.h>
