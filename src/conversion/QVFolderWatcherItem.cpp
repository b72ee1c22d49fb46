/*
 * Derives the CSV's name by swapping the extension, and the script's by hashing name, size and
 * dates as JSON. The CSV name is worked out on each call; the hash is stored and does not follow
 * later setters, so calculateMd5Hash() must run before the script is written.
 */
#include "QVFolderWatcherItem.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/core/DateFormatter.h"
#include "platform/core/SystemLog.h"

namespace {

constexpr qsizetype kExtensionLength = 4;  // ".txt"

}  // namespace

std::optional<QString> QVFolderWatcherItem::csvNameForDJIParseTxt() const {
    const std::optional<QString> itemName = name();
    // A bare ".txt" is refused too: nothing would be left before "_DPT.csv".
    if (!itemName || itemName->size() <= kExtensionLength) {
        return std::nullopt;
    }
    const QString tail = itemName->right(kExtensionLength);
    if (tail.toLower() != QLatin1String(".txt")) {
        return std::nullopt;
    }
    return csvNameFor(*itemName);
}

// Cuts four characters without looking at them, so the caller must know the ending: "a.TXT" gives
// "a_DPT.csv".
QString QVFolderWatcherItem::csvNameFor(const QString& flightLogName) {
    return flightLogName.left(flightLogName.size() - kExtensionLength) + QStringLiteral("_DPT.csv");
}

void QVFolderWatcherItem::calculateMd5Hash() {
    // Absent fields are left out, so an item with none still gets a hash.
    QJsonObject attributes;
    if (const auto value = name()) {
        attributes.insert(QStringLiteral("name"), *value);
    }
    if (const auto value = size()) {
        attributes.insert(QStringLiteral("size"), QString::number(*value));
    }
    if (const auto value = dateCreated()) {
        attributes.insert(QStringLiteral("dateCreated"), DateFormatter::shortDateMediumTime(*value));
    }
    if (const auto value = dateModified()) {
        attributes.insert(QStringLiteral("dateModified"), DateFormatter::shortDateMediumTime(*value));
    }
    // A text holding half of a surrogate pair has no UTF-8 form: such an object
    // cannot be written as JSON, and the hash keeps the value it had.
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        if (!it.value().toString().isValidUtf16()) {
            SystemLog::write(
                QStringLiteral("FolderWatcher: Serialization Error: %1")
                    .arg(QStringLiteral("Invalid text in JSON value for key \"%1\"").arg(it.key())));
            return;
        }
    }
    // QJsonObject keeps its keys sorted, so equal fields give equal bytes, and the same script
    // name, whatever the order of insertion.
    const QByteArray json = QJsonDocument(attributes).toJson(QJsonDocument::Indented);
    const QByteArray digest = QCryptographicHash::hash(json, QCryptographicHash::Md5);
    setMd5Hash(QString::fromLatin1(digest.toHex()));
}
