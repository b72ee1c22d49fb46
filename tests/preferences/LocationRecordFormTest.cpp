#include <gtest/gtest.h>

#include <QDir>

#include "LogCapture.h"
#include "TempXdg.h"
#include "platform/core/Bookmark.h"
#include "preferences/LocationRecordForm.h"

namespace {

struct FakeField : PathField {
    void setStringValue(const QString& text) override { value = text; }
    void setTextColorToSystemRed() override { red = true; }
    QString value = "as laid out";
    bool red = false;
};

}  // namespace

TEST(LocationRecordForm, ChoiceIsStoredWholeWithABookmark) {
    TempXdg xdg;
    LogCapture systemLog;
    const QString folder = xdg.makeDir("logs");
    FakeField field;
    LocationRecordForm form;
    form.selectedURL(folder, "folderURLDict", field);
    EXPECT_EQ(field.value, folder);
    const auto record = xdg.settings().locationRecordForKey("folderURLDict");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, folder);
    EXPECT_TRUE(record->bookmarkData);
    EXPECT_TRUE(systemLog.lines().isEmpty()) << "no spurious bookmark errors for a real item";

    // A bookmark that cannot be made: one log line, the path shown, the old bookmark gone.
    const QString missing = xdg.root() + "/missing";
    form.selectedURL(missing, "folderURLDict", field);
    EXPECT_EQ(field.value, missing);
    ASSERT_EQ(systemLog.lines().size(), 1);
    EXPECT_TRUE(systemLog.lines().first().startsWith("Error creating URL security bookmark: "));
    const auto replaced = xdg.settings().locationRecordForKey("folderURLDict");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->path, missing);
    EXPECT_FALSE(replaced->bookmarkData);
}

TEST(LocationRecordForm, ReaderShowsThePathAndFlagsBadBookmarksOnlyWhenSandboxed) {
    TempXdg xdg;
    LogCapture systemLog;
    const LocationRecordForm form;

    FakeField untouched;
    form.loadPreferencesURLForKey("folderURLDict", untouched, true);
    EXPECT_EQ(untouched.value, "as laid out") << "no record: the field keeps its text";

    const QString folder = xdg.makeDir("logs");
    auto settings = xdg.settings();
    settings.setLocationRecord("folderURLDict", {folder, QByteArray("garbage")});
    FakeField plain;
    form.loadPreferencesURLForKey("folderURLDict", plain, /*isSandboxed=*/false);
    EXPECT_EQ(plain.value, folder);
    EXPECT_FALSE(plain.red);

    FakeField sandboxed;
    form.loadPreferencesURLForKey("folderURLDict", sandboxed, /*isSandboxed=*/true);
    EXPECT_EQ(sandboxed.value, folder);
    EXPECT_TRUE(sandboxed.red);

    settings.setLocationRecord("folderURLDict", {folder, Bookmark::create(folder, nullptr)});
    FakeField good;
    form.loadPreferencesURLForKey("folderURLDict", good, true);
    EXPECT_FALSE(good.red);
    EXPECT_TRUE(systemLog.lines().isEmpty()) << "the form-side reader logs nothing";
}
