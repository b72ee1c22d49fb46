#pragma once

#include <QByteArrayView>
#include <QString>

// Which entries of the watched folder are flight logs: not a folder, not a
// symbolic link, a name whose extension is "txt" and whose first fifteen
// characters are "djiflightrecord", both compared without regard to case.
class CandidateRule {
public:
    static constexpr const char* kExtension = "txt";
    static constexpr const char* kPrefix = "djiflightrecord";
    static constexpr qsizetype kPrefixLength = 15;

    static bool isCandidate(const QString& name, bool isDirectory, bool isSymbolicLink);
    static bool nameMatches(const QString& name);

    // A quick test on a name's raw bytes that passes every name the rule could
    // accept (the prefix and the extension are plain ASCII), so that other
    // entries are passed over without decoding or looking them up.
    static bool mayMatch(QByteArrayView rawName);
};
