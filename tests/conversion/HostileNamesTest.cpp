#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ConversionFixture.h"

namespace {

class HostileNames : public ConversionFixture {};

}  // namespace

// File names are outside input: whatever they hold, the converter receives the
// exact path as its one argument, the CSV lands at the exact name, and no
// command spelled in a name ever runs.
TEST_F(HostileNames, NamesReachTheConverterExactlyAndRunNothing) {
    const QString markers = xdg.makeDir("markers");
    const QStringList names{
        "DJIFlightRecord_2019-07-07_[18-17-21].txt",
        "DJIFlightRecord with  spaces .txt",
        "DJIFlightRecord_\"quoted\".txt",
        "DJIFlightRecord_'single'.txt",
        "DJIFlightRecord_$HOME.txt",
        "DJIFlightRecord_$(touch marker-dollar).txt",
        "DJIFlightRecord_`touch marker-backquote`.txt",
        "DJIFlightRecord_back\\slash\\.txt",
        "DJIFlightRecord_new\nline.txt",
        "DJIFlightRecord_tab\there.txt",
        "DJIFlightRecord_;touch marker-semicolon;.txt",
        "DJIFlightRecord_\"; touch marker-quote; \".txt",
        "DJIFlightRecord_${IFS}*?[!a].txt",
        QString::fromUtf8("DJIFlightRecord_Zürich_東京_\xF0\x9F\x9B\xB8.txt"),
        "DJIFlightRecord_" + QString(200, u'x') + ".txt",
    };
    // The converter itself sits under an awkward path too.
    const QString converterDir = xdg.makeDir("tools $PATH \"x\" `y`");
    const QString converterPath = converterDir + "/DJIParseTxt";
    ASSERT_TRUE(QFile::copy(converter("echo-size.sh"), converterPath));
    QFile::setPermissions(converterPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    setUpWatcher(converterPath);
    for (const QString& name : names) {
        addFlightLog(name, name.toUtf8());
    }
    const QString previous = QDir::currentPath();
    QDir::setCurrent(markers);
    scanAndConvert();
    QDir::setCurrent(previous);

    EXPECT_EQ(watcher->itemsConverted(), names.size());
    for (const QString& name : names) {
        const QString log = folder + "/" + name;
        const QByteArray expected =
            "input," + name.toUtf8() + "\nsize," + QByteArray::number(name.toUtf8().size()) + "\n";
        EXPECT_EQ(readFile(csvPath(name)), expected) << name.toStdString();
    }
    EXPECT_TRUE(QDir(markers).isEmpty()) << QDir(markers).entryList().join(", ").toStdString();
    EXPECT_TRUE(
        QDir(folder).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression("^\\.")).isEmpty());
}
