// Scratch working folders and a recorder of the settings message boxes.
// The settings are process-wide globals: each test expects their load values, as it gets them
// when CTest runs it in a process of its own (gtest_discover_tests). Run the binary with a
// --gtest_filter of one test to repeat a single case by hand.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace settings_test {

// Messages shown since the last Clear().
std::vector<std::string>& Messages();

// A fresh folder per test, removed afterwards; message boxes go to the recorder.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& text) const;
    std::string Read(const std::string& name) const;
    std::string dir_;
};

// The text with every number replaced by a distinct one of the same kind ("12" -> an int,
// "1.500000" -> a float with six decimals), numbered in order from base.
std::string DistinctNumbers(const std::string& text, int base);
// The number tokens of a text, in order.
std::vector<std::string> NumberTokens(const std::string& text);
// The text with every number replaced by 0 (ints) or 0.000000 (floats).
std::string ZeroNumbers(const std::string& text);

}  // namespace settings_test
