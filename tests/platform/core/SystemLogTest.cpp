/*
 * Compares SystemLog::escaped() with fixed results, so that a message cannot start a second,
 * forged-looking log line. Codes below 0x100 get two hex digits, as in \x07, and U+2028 gets four,
 * while printable Unicode and percent signs stay.
 */
#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "platform/core/SystemLog.h"

TEST(SystemLog, EveryEntryIsOneLineWithControlCharactersEscaped) {
    struct Case {
        QString message;
        QString written;
    };
    const Case cases[] = {
        {"convertItem: success", "convertItem: success"},
        {"a\nconvertItem: success", "a\\nconvertItem: success"},
        {"tab\there, return\r", "tab\\there, return\\r"},
        {QString("bell\a escape\x1b[31m"), "bell\\x07 escape\\x1b[31m"},
        {QString::fromUtf8("del\x7f c1\u0085 ls\u2028"), "del\\x7f c1\\x85 ls\\x2028"},
        {QString::fromUtf8("Flug Überführung 飞行 100%s"), QString::fromUtf8("Flug Überführung 飞行 100%s")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemLog::escaped(c.message), c.written);
    }
}
