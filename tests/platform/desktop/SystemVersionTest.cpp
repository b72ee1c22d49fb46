/*
 * Checks that version text is read into three numbers, and that the running system's name is one
 * tidy line of text.
 */
#include <gtest/gtest.h>

#include "platform/desktop/SystemVersion.h"

// Reading stops at the first part that is no number: "11.x.7" gives 11, 0, 0, and the 7 is not
// picked up.
TEST(SystemVersion, ReadsUpToThreeLeadingNumbersAndFillsTheRestWithZero) {
    const struct {
        const char* text;
        SystemVersion::Numbers numbers;
    } cases[] = {
        {"12", {12, 0, 0}},          {"12.5", {12, 5, 0}},          {"22.04.3", {22, 4, 3}},
        {"22.04.3 LTS", {22, 4, 3}}, {"6.1.0-18-amd64", {6, 1, 0}}, {"1.2.3.4", {1, 2, 3}},
        {"11.x.7", {11, 0, 0}},      {"unknown", {0, 0, 0}},        {"", {0, 0, 0}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(SystemVersion::parse(testCase.text), testCase.numbers) << testCase.text;
    }
}

TEST(SystemVersion, NamesTheRunningSystemOnOneLine) {
    const QString name = SystemVersion::name();
    EXPECT_FALSE(name.isEmpty());
    // simplified() trims the ends and turns inner line breaks into single spaces, so equality
    // rules both out.
    EXPECT_EQ(name, name.simplified());
    EXPECT_FALSE(name.startsWith("macOS"));
}
