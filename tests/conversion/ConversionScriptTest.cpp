/*
 * Checks the shell script that stands between the watcher and the converter, first as pure text
 * and then as a file on disk. The fixture tests share one path: set up a watcher, build an item
 * whose hash names the script, call convertItemWriteScript, then compare the file or the
 * delegate's messages. The last test takes the scripts folder through blocked, impossible and
 * creatable states in that order, clearing the messages between them so each list stands on its
 * own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "ConversionFixture.h"
#include "conversion/ConversionScript.h"
#include "conversion/QVFolderWatcherItem.h"
#include "util/DoubleQuotes.h"

namespace {

class ScriptWriting : public ConversionFixture {
protected:
    // The hash is calculated here because the tests dereference md5Hash() unchecked to build the
    // expected script path.
    std::shared_ptr<QVFolderWatcherItem> itemNamed(const QString& name) {
        auto item = std::make_shared<QVFolderWatcherItem>();
        item->setName(name);
        item->calculateMd5Hash();
        return item;
    }
};

}  // namespace

TEST(ConversionScript, EscapesTheFourCharactersThatDoubleQuotesDoNotProtect) {
    EXPECT_EQ(DoubleQuotes::escape("/plain path/[a] 'b' ü\n"), "/plain path/[a] 'b' ü\n");
    // Inside double quotes the shell still acts on these four characters, so each gains one
    // backslash: the nine characters a"b\c$d`e become thirteen.
    EXPECT_EQ(DoubleQuotes::escape(R"(a"b\c$d`e)"), R"(a\"b\\c\$d\`e)");
    // exec replaces the shell with the converter, so the converter's own exit status or signal is
    // what the caller sees. Descriptor 3 keeps the CSV apart from anything the shell prints on
    // standard output.
    EXPECT_EQ(ConversionScript::text("/opt/conv", "/logs/in.txt"),
              "#!/bin/sh\nexec \"/opt/conv\" \"/logs/in.txt\" >&3");
    EXPECT_EQ(ConversionScript::text("/opt/$x", "/logs/a\"b`c`.txt"),
              "#!/bin/sh\nexec \"/opt/\\$x\" \"/logs/a\\\"b\\`c\\`.txt\" >&3")
        << "the output is never named in the script, whatever the names hold";
}

TEST_F(ScriptWriting, TheScriptIsTwoPrivateLinesNamedAfterTheHash) {
    setUpWatcher(converter("echo-size.sh"));
    const auto item = itemNamed("DJIFlightRecord_x.txt");
    const auto path = watcher->convertItemWriteScript(*item, folder + "/DJIFlightRecord_x.txt",
                                                      folder + "/DJIFlightRecord_x_DPT.csv");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, scriptsFolder() + "/" + *item->md5Hash() + ".sh");
    const QByteArray text = readFile(*path);
    EXPECT_EQ(text, "#!/bin/sh\nexec \"" + converter("echo-size.sh").toUtf8() + "\" \"" + folder.toUtf8() +
                        "/DJIFlightRecord_x.txt\" >&3");
    EXPECT_EQ(text.count('\n'), 1) << "two lines, the second without a line feed";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &info), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so 0700 also proves
    // that none of those is set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A script left from an earlier run is replaced.
    writeFile(*path, "stale");
    // The same item gives the same hash and so the same path, which makes this write meet the
    // stale file.
    ASSERT_TRUE(
        watcher->convertItemWriteScript(*item, folder + "/DJIFlightRecord_x.txt", folder + "/out.csv"));
    EXPECT_TRUE(readFile(*path).endsWith("/DJIFlightRecord_x.txt\" >&3"));
}

TEST_F(ScriptWriting, ScriptsFolderProblemsAreReportedAndNothingRuns) {
    setUpWatcher(converter("echo-size.sh"));
    const auto item = itemNamed("DJIFlightRecord_x.txt");
    const QString in = folder + "/DJIFlightRecord_x.txt";
    const QString out = folder + "/DJIFlightRecord_x_DPT.csv";

    // A plain file where the folder should be.
    writeFile(scriptsFolder(), "not a folder");
    // A plain file passes as an existing folder, so the failure shows only when the script is
    // opened beneath it.
    EXPECT_FALSE(watcher->convertItemWriteScript(*item, in, out));
    EXPECT_EQ(messages().mid(0, 2), QStringList({"Using existing script dir: " + scriptsFolder(),
                                                 "Failed to write script file to disk at path: " +
                                                     scriptsFolder() + "/" + *item->md5Hash() + ".sh"}));

    // A parent that cannot be made: a file stands where a parent folder should be.
    delegate.clear();
    QFile::remove(scriptsFolder());
    QDir(xdg.dataHome() + "/com.wendral.quorvikbuddy").removeRecursively();
    // With a plain file as a parent, making the folder fails with ENOTDIR, whose text is the "Not
    // a directory" expected below.
    writeFile(xdg.dataHome() + "/com.wendral.quorvikbuddy", "blocks the folder");
    EXPECT_FALSE(watcher->convertItemWriteScript(*item, in, out));
    EXPECT_EQ(messages(), QStringList({"script dir doesnt exist, attempting to create it.",
                                       "Error: Failed to create script dir: " + scriptsFolder(),
                                       "Error Description: Failed to create script dir: Not a directory",
                                       "Error opening script folder: " + scriptsFolder()}));

    // Missing parents are made, and the script is written.
    delegate.clear();
    QFile::remove(xdg.dataHome() + "/com.wendral.quorvikbuddy");
    EXPECT_TRUE(watcher->convertItemWriteScript(*item, in, out));
    EXPECT_EQ(messages().first(), "script dir doesnt exist, attempting to create it.");
    EXPECT_EQ(messages().at(1), "Created script dir: " + scriptsFolder());

    // The sandboxed scripts folder is the home's.
    watcher->setIsSandboxed(true);
    EXPECT_EQ(watcher->scriptsDir(), xdg.home() + "/Scripts");
}
