#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "ConversionFixture.h"

// Generated flight log names, built from everything a shell or a path could
// take for something else, up to the file system's limit on a name's length.
// For every name: the converter gets exactly one argument, a path in its
// private working folder that ends in the exact name and leads to the flight
// log's content; the
// CSV lands at the exact name; no command spelled in a name runs; with the
// Trash option the flight log goes to the Trash beside its CSV. A name too long
// to have a CSV, and a name that is not UTF-8, are passed over with a log line
// and stay where they are. The seed is fixed; set QUORVIK_NAMES_SEED to try
// another, and QUORVIK_NAMES_COUNT for more names.

namespace {

const std::vector<QByteArray>& pieces() {
    static const std::vector<QByteArray> list{
        "\"",
        "'",
        "$",
        "$$",
        "$HOME",
        "${IFS}",
        "$(touch pwned-dollar)",
        "`touch pwned-backquote`",
        "\\",
        "\\\\",
        "\\\"",
        "[",
        "]",
        "[a-z]",
        "*",
        "?",
        "{a,b}",
        "~",
        " ",
        "  ",
        "\n",
        "\t",
        "\r",
        ";",
        ";touch pwned-semicolon;",
        "\"; touch pwned-quote; \"",
        "&",
        "&&",
        "|",
        "||",
        "<",
        ">",
        ">>",
        "#",
        "%s",
        "%n",
        "%%",
        "!",
        "-",
        "--",
        "-rf",
        "=",
        "..",
        ".",
        "(",
        ")",
        "\x1b[31m",
        "\x7f",
        "\xc3\xbc",                  // ü
        "\xe6\x9d\xb1\xe4\xba\xac",  // 東京
        "\xf0\x9f\x9b\xb8",          // a flying saucer, four bytes
        "e\xcc\x81",                 // e and a combining acute accent
        "\xe2\x80\xae",              // right-to-left override
        "\xe2\x80\x8b",              // zero-width space
        "\xef\xbf\xbe",              // a noncharacter, still valid UTF-8
        "\xc2\x85",                  // next line, a C1 control
        "a",
        "Z",
        "0",
        "_",
        "DJI",
        ".txt",
        ".TXT",
        "_DPT.csv",
    };
    return list;
}

// Byte sequences that are never valid UTF-8.
const std::vector<QByteArray>& invalidPieces() {
    static const std::vector<QByteArray> list{
        "\xff", "\xfe\xfe", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80", "\x80",
    };
    return list;
}

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    return !decoder.hasError();
}

QByteArray randomCase(std::mt19937& random, const QByteArray& text) {
    QByteArray result = text;
    for (char& c : result) {
        if (random() % 2) {
            c = static_cast<char>(QChar::toUpper(c));
        } else {
            c = static_cast<char>(QChar::toLower(c));
        }
    }
    return result;
}

// A candidate name of exactly `length` bytes (or as near as whole pieces
// allow, padded with ASCII).
QByteArray makeName(std::mt19937& random, int length, bool valid) {
    const QByteArray prefix = randomCase(random, "DJIFlightRecord");
    const QByteArray extension = randomCase(random, ".txt");
    QByteArray middle;
    if (!valid) {
        middle += invalidPieces()[random() % invalidPieces().size()];
    }
    while (true) {
        const QByteArray& piece = pieces()[random() % pieces().size()];
        if (prefix.size() + middle.size() + piece.size() + extension.size() > length) {
            break;
        }
        middle += piece;
    }
    middle += QByteArray(length - prefix.size() - middle.size() - extension.size(), 'x');
    return prefix + middle + extension;
}

QByteArray csvNameOf(const QByteArray& name) {
    return name.left(name.size() - 4) + "_DPT.csv";
}

// Prints a name with every byte that is not plain printable ASCII escaped.
std::string printable(const QByteArray& name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

std::set<QByteArray> rawListing(const QByteArray& folder) {
    std::set<QByteArray> names;
    DIR* directory = ::opendir(folder.constData());
    if (!directory) {
        return names;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    ::closedir(directory);
    return names;
}

bool writeRaw(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written =
        ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    ::close(fd);
    const std::time_t past = std::time(nullptr) - 30;
    const struct timespec times[2] = {{past, 0}, {past, 0}};
    return written && ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

QByteArray readRaw(const QByteArray& path) {
    QByteArray content;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, n);
    }
    ::close(fd);
    return content;
}

// Removes the files whose names are not UTF-8 when the test ends: the
// temporary folder's own clean-up cannot name them.
class RawNameCleanup {
public:
    explicit RawNameCleanup(QByteArray folder) : m_folder(std::move(folder)) {}
    ~RawNameCleanup() {
        for (const QByteArray& name : rawListing(m_folder)) {
            if (!isValidUtf8(name)) {
                ::unlink((m_folder + '/' + name).constData());
            }
        }
    }
    RawNameCleanup(const RawNameCleanup&) = delete;
    RawNameCleanup& operator=(const RawNameCleanup&) = delete;

private:
    QByteArray m_folder;
};

unsigned seedFromEnvironment() {
    bool ok = false;
    const unsigned seed = qEnvironmentVariable("QUORVIK_NAMES_SEED").toUInt(&ok);
    return ok ? seed : 20261217u;
}

int countFromEnvironment() {
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("QUORVIK_NAMES_COUNT", &ok);
    return ok && count > 0 ? count : 300;
}

class NameProperty : public ConversionFixture {};

}  // namespace

TEST_F(NameProperty, EveryGeneratedNameConvertsExactlyOrIsKeptWithALogLine) {
    const unsigned seed = seedFromEnvironment();
    const int count = countFromEnvironment();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(count) + " names");
    std::mt19937 random(seed);

    const QByteArray rawFolder = QFile::encodeName(folder);
    const RawNameCleanup cleanup(rawFolder);
    const long nameMax = ::pathconf(rawFolder.constData(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 40);
    const int longest = static_cast<int>(nameMax);
    const int longestWithCsv = longest - 4;  // "_DPT.csv" is four bytes longer than ".txt"

    // The names: mostly of ordinary length, some long, some right at the
    // limits, a few that are not UTF-8. Two names never share a CSV.
    std::vector<QByteArray> names;
    std::set<QByteArray> stems;
    while (static_cast<int>(names.size()) < count) {
        const unsigned kind = random() % 100;
        int length = 20 + static_cast<int>(random() % 100);
        if (kind < 20) {
            length = 120 + static_cast<int>(random() % (longestWithCsv - 120));
        } else if (kind < 27) {
            length = longestWithCsv;
        } else if (kind < 34) {
            length = longestWithCsv + 1 + static_cast<int>(random() % 4);
        }
        const bool valid = random() % 100 >= 6;
        const QByteArray name = makeName(random, length, valid);
        if (name.size() > longest || !stems.insert(csvNameOf(name).toLower()).second) {
            continue;
        }
        names.push_back(name);
    }

    setUpWatcher(converter("record-arguments.sh"), /*trash=*/true);
    const QByteArray content = "flight record\n";
    for (const QByteArray& name : names) {
        ASSERT_TRUE(writeRaw(rawFolder + '/' + name, content)) << printable(name);
    }
    const QString markers = xdg.makeDir("markers");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(markers);
    scanAndConvert();
    QDir::setCurrent(previous);

    // Where each flight log that went to the Trash came from, by its record.
    std::map<QByteArray, QByteArray> trashed;  // original path -> trashed path
    for (const QByteArray& info : rawListing(QFile::encodeName(xdg.trashInfo()))) {
        const QByteArray record = readRaw(QFile::encodeName(xdg.trashInfo()) + '/' + info);
        const qsizetype start = record.indexOf("\nPath=") + 6;
        const QByteArray path =
            QByteArray::fromPercentEncoding(record.mid(start, record.indexOf('\n', start) - start));
        trashed[path] = QFile::encodeName(xdg.trashFiles()) + '/' + info.chopped(10);
    }

    std::set<QByteArray> expectedListing;
    int converted = 0;
    int tooLong = 0;
    int notUtf8 = 0;
    const QStringList log = messages();
    for (const QByteArray& name : names) {
        SCOPED_TRACE(printable(name));
        const QByteArray path = rawFolder + '/' + name;
        const QByteArray csv = rawFolder + '/' + csvNameOf(name);
        if (!isValidUtf8(name)) {
            ++notUtf8;
            expectedListing.insert(name);
            EXPECT_TRUE(
                log.contains("Skipping a file whose name is not valid UTF-8: " + QString::fromUtf8(name)));
        } else if (name.size() > longestWithCsv) {
            ++tooLong;
            expectedListing.insert(name);
            EXPECT_TRUE(log.contains("convertItem: could not put the converted file in place: " +
                                     QString::fromUtf8(csv) + " (File name too long)"));
        } else {
            ++converted;
            expectedListing.insert(csvNameOf(name));
            const QList<QByteArray> fields = readRaw(csv).split('\0');
            ASSERT_EQ(fields.size(), 3);
            EXPECT_EQ(fields[0], "1") << "one argument";
            EXPECT_TRUE(fields[1].startsWith(QFile::encodeName(scriptsFolder()) + "/.work-") &&
                        fields[1].endsWith('/' + name) &&
                        fields[1].count('/') == QFile::encodeName(scriptsFolder()).count('/') + 2)
                << "the exact name in the working folder: " << printable(fields[1]);
            EXPECT_EQ(fields[2], content) << "leading to the flight log";
            ASSERT_EQ(trashed.count(path), 1u) << "the flight log is in the Trash";
            EXPECT_EQ(readRaw(trashed[path]), content);
        }
    }
    std::printf("[ names    ] seed %u: %d names, %d converted, %d too long for a CSV, %d not UTF-8\n", seed,
                count, converted, tooLong, notUtf8);
    EXPECT_EQ(watcher->itemsConverted(), converted);
    EXPECT_EQ(trashed.size(), static_cast<size_t>(converted));
    EXPECT_GT(converted, count / 2);
    EXPECT_LT(converted, count) << "some names were too long or not UTF-8";

    // The folder holds exactly the flight logs kept and the CSVs made: nothing
    // else, no temporary files.
    const std::set<QByteArray> listing = rawListing(rawFolder);
    std::vector<QByteArray> unexpected;
    std::set_symmetric_difference(listing.begin(), listing.end(), expectedListing.begin(),
                                  expectedListing.end(), std::back_inserter(unexpected));
    for (const QByteArray& name : unexpected) {
        ADD_FAILURE() << (listing.count(name) ? "unexpected: " : "missing: ") << printable(name);
    }
    EXPECT_TRUE(QDir(markers).isEmpty())
        << "a command in a name ran: " << QDir(markers).entryList().join(", ").toStdString();
}
