/*
 * Checks both directions of the location form: selectedURL() puts a chosen path into the field and
 * a record into the settings, and loadPreferencesURLForKey() shows a record again, red when its
 * bookmark is bad and the program is sandboxed. FakeField takes the field's place, and LogCapture
 * shows which of the two writes to the log.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "LogCapture.h"
#include "TempXdg.h"
#include "platform/core/Bookmark.h"
#include "preferences/LocationRecordForm.h"
#include "preferences/Preferences.h"

namespace {

// Notes what the form does to it. The starting text tells a field never set from one set to an
// empty path, and red never goes back to false, so each colour check needs a new field.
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
    WatcherSettings settings;
    LocationRecordForm::selectedURL(folder, "folderURLDict", field, settings);
    EXPECT_EQ(field.value, folder);
    Preferences(xdg.settings()).save(settings);
    const auto record = xdg.settings().locationRecordForKey("folderURLDict");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, folder);
    EXPECT_TRUE(record->bookmarkData);
    EXPECT_TRUE(systemLog.lines().isEmpty()) << "no spurious bookmark errors for a real item";

    // A bookmark that cannot be made: one log line, the path shown, the old bookmark gone.
    const QString missing = xdg.root() + "/missing";
    // The same settings still hold the record with the good bookmark, so this also checks that the
    // new path is not paired with the old folder's bookmark.
    LocationRecordForm::selectedURL(missing, "folderURLDict", field, settings);
    EXPECT_EQ(field.value, missing);
    ASSERT_EQ(systemLog.lines().size(), 1);
    EXPECT_TRUE(systemLog.lines().first().startsWith("Error creating URL security bookmark: "));
    Preferences(xdg.settings()).save(settings);
    const auto replaced = xdg.settings().locationRecordForKey("folderURLDict");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->path, missing);
    EXPECT_FALSE(replaced->bookmarkData);
    EXPECT_FALSE(settings.conversionUtilityURL) << "only the key's own record";
}

TEST(LocationRecordForm, ReaderShowsThePathAndFlagsBadBookmarksOnlyWhenSandboxed) {
    TempXdg xdg;
    LogCapture systemLog;
    WatcherSettings settings;

    FakeField untouched;
    LocationRecordForm::loadPreferencesURLForKey("folderURLDict", untouched, true, settings);
    EXPECT_EQ(untouched.value, "as laid out") << "no record: the field keeps its text";

    const QString folder = xdg.makeDir("logs");
    // These bytes are no bookmark at all. The same record is read twice, and only isSandboxed
    // decides whether the field turns red.
    settings.folderURL = LocationRecord{folder, QByteArray("garbage")};
    FakeField plain;
    LocationRecordForm::loadPreferencesURLForKey("folderURLDict", plain, /*isSandboxed=*/false, settings);
    EXPECT_EQ(plain.value, folder);
    EXPECT_FALSE(plain.red);

    FakeField sandboxed;
    LocationRecordForm::loadPreferencesURLForKey("folderURLDict", sandboxed, /*isSandboxed=*/true, settings);
    EXPECT_EQ(sandboxed.value, folder);
    EXPECT_TRUE(sandboxed.red);

    // A bookmark made from the existing folder keeps the field plain even when sandboxed, so red
    // comes from the bad bookmark and not from the sandbox alone.
    settings.folderURL = LocationRecord{folder, Bookmark::create(folder, nullptr)};
    FakeField good;
    LocationRecordForm::loadPreferencesURLForKey("folderURLDict", good, true, settings);
    EXPECT_FALSE(good.red);
    EXPECT_TRUE(systemLog.lines().isEmpty()) << "the form-side reader logs nothing";
}
