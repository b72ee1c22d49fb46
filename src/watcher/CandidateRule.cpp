#include "CandidateRule.h"

namespace {

// The text after the last dot of a name; empty when there is none.
QString pathExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

bool asciiEqualsIgnoringCase(const char* bytes, const char* lowerAscii, qsizetype length) {
    for (qsizetype i = 0; i < length; ++i) {
        char c = bytes[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lowerAscii[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CandidateRule::nameMatches(const QString& name) {
    const QString extension = pathExtension(name);
    if (extension.isEmpty() || extension.toLower() != QLatin1String(kExtension)) {
        return false;
    }
    if (name.size() < kPrefixLength) {
        return false;
    }
    return name.left(kPrefixLength).toLower() == QLatin1String(kPrefix);
}

bool CandidateRule::isCandidate(const QString& name, bool isDirectory, bool isSymbolicLink) {
    return !isDirectory && !isSymbolicLink && nameMatches(name);
}

bool CandidateRule::mayMatch(QByteArrayView rawName) {
    constexpr qsizetype kSuffixLength = 4;  // ".txt"
    return rawName.size() >= kPrefixLength + kSuffixLength &&
           asciiEqualsIgnoringCase(rawName.data(), kPrefix, kPrefixLength) &&
           asciiEqualsIgnoringCase(rawName.data() + rawName.size() - kSuffixLength, ".txt", kSuffixLength);
}
