#include "CandidateRule.h"

namespace {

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

// The same for text: only ASCII letters are folded, so a character outside
// ASCII never matches (the prefix and the extension are plain ASCII).
bool asciiEqualsIgnoringCase(QStringView text, const char* lowerAscii) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (lowerAscii[i] == '\0' || c != static_cast<char16_t>(lowerAscii[i])) {
            return false;
        }
    }
    return lowerAscii[text.size()] == '\0';
}

}  // namespace

bool CandidateRule::nameMatches(const QString& name) {
    // The text after the last dot, and the first fifteen characters; looked
    // at in place, without a copy (a scan asks this of every flight log).
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || name.size() < kPrefixLength) {
        return false;
    }
    return asciiEqualsIgnoringCase(QStringView(name).mid(dot + 1), kExtension) &&
           asciiEqualsIgnoringCase(QStringView(name).left(kPrefixLength), kPrefix);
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
