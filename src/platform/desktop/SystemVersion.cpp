/*
 * Reads the system's version and name through Qt and turns the version text into three numbers.
 */
#include "platform/desktop/SystemVersion.h"

#include <QStringList>
#include <QSysInfo>

SystemVersion::Numbers SystemVersion::current() {
    return parse(QSysInfo::productVersion());
}

QString SystemVersion::name() {
    QString text = QSysInfo::prettyProductName().simplified();
    if (text.isEmpty() || text.startsWith(u"Unknown")) {
        // simplified() leaves no stray space should one of the two be empty.
        text = (QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion()).simplified();
    }
    return text;
}

// Numbers read before the text goes wrong are kept: "12.4b.7" gives 12.4.0, as 4b counts but ends
// the reading, and "10..5" gives 10.0.0. A number too large for a long ends it too.
SystemVersion::Numbers SystemVersion::parse(const QString& text) {
    Numbers numbers{0, 0, 0};
    const QStringList parts = text.trimmed().split(u'.');
    for (qsizetype i = 0; i < parts.size() && i < static_cast<qsizetype>(numbers.size()); ++i) {
        // Only the digits a part starts with count; the first part without any ends the version.
        QString digits;
        for (const QChar c : parts[i]) {
            if (c < u'0' || c > u'9') {
                break;
            }
            digits.append(c);
        }
        bool ok = false;
        const long value = digits.toLong(&ok);
        if (!ok) {
            break;
        }
        numbers[static_cast<size_t>(i)] = value;
        if (digits.size() != parts[i].size()) {
            break;
        }
    }
    return numbers;
}
