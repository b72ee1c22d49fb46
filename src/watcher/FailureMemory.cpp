/*
 * Carries the book's failures across a restart as a compact JSON state file. On the way out,
 * keepIfChanged() asks the book whether anything changed, and save() writes what encode() makes of
 * the whole list. On the way in, load() reads the file, decode() checks it entry by entry, and
 * restore() hands the result to the book. A file that does not parse or has another format number
 * yields no failures at all, while a bad entry costs only itself.
 */
#include "FailureMemory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "platform/core/StateFile.h"
#include "platform/core/SystemLog.h"

namespace {

using State = FlightLogRecord::State;
using Cause = ConversionOutcome::Cause;

// Written by encode() and required by decode(): a change to the meaning of the fields needs a new
// number, or old files are read by the new rules.
constexpr int kFormat = 1;

QString stateName(State state) {
    switch (state) {
        case State::Parked:
            return QStringLiteral("parked");
        case State::Dismissed:
            return QStringLiteral("dismissed");
        // Any other state is written as failed; the book's failures() hands out only failed,
        // parked and dismissed.
        default:
            break;
    }
    return QStringLiteral("failed");
}

std::optional<State> stateNamed(const QString& name) {
    if (name == QStringLiteral("failed")) {
        return State::Failed;
    }
    if (name == QStringLiteral("parked")) {
        return State::Parked;
    }
    if (name == QStringLiteral("dismissed")) {
        return State::Dismissed;
    }
    // An unknown name is not taken for a failure: decode() drops the entry.
    return std::nullopt;
}

// Numbers beyond 2^53 do not survive a JSON number: they go as text.
QString numberText(std::optional<quint64> value) {
    return value ? QString::number(*value) : QString();
}

// The way back from numberText(): empty text, a missing key or a value that is not text gives
// none, while "0" gives 0, so an unknown number is not confused with zero.
std::optional<quint64> numberOf(const QJsonValue& value) {
    bool ok = false;
    const quint64 number = value.toString().toULongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

}  // namespace

QByteArray FailureMemory::encode(const QList<FlightLogBook::Failure>& failures) {
    QJsonArray list;
    for (const FlightLogBook::Failure& failure : failures) {
        QJsonObject entry;
        entry.insert(QStringLiteral("path"), failure.path);
        entry.insert(QStringLiteral("csv"), failure.csvPath);
        entry.insert(QStringLiteral("state"), stateName(failure.state));
        entry.insert(QStringLiteral("cause"), static_cast<int>(failure.cause));
        entry.insert(QStringLiteral("reason"), failure.reason);
        entry.insert(QStringLiteral("attempts"), failure.attempts);
        entry.insert(QStringLiteral("inARow"), failure.failuresInARow);
        // An unknown size or time is left out; decode() then parses empty text, which fails, and
        // leaves the field unset.
        if (failure.version.size) {
            entry.insert(QStringLiteral("size"), QString::number(*failure.version.size));
        }
        if (failure.version.modified) {
            entry.insert(QStringLiteral("modified"),
                         QString::number(failure.version.modified->toMSecsSinceEpoch()));
        }
        entry.insert(QStringLiteral("device"), numberText(failure.version.device));
        entry.insert(QStringLiteral("inode"), numberText(failure.version.inode));
        entry.insert(QStringLiteral("changed"), QString::number(failure.changed.toMSecsSinceEpoch()));
        list.append(entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("flightLogs"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<QList<FlightLogBook::Failure>> FailureMemory::decode(const QByteArray& data, QString* why) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *why = QStringLiteral("it is not what this program writes (%1)").arg(error.errorString());
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    // A missing or non-numeric format reads as 0 and is refused as well.
    if (root.value(QStringLiteral("format")).toInt() != kFormat) {
        *why = QStringLiteral("it was written in another format");
        return std::nullopt;
    }
    QList<FlightLogBook::Failure> failures;
    for (const QJsonValue& value : root.value(QStringLiteral("flightLogs")).toArray()) {
        const QJsonObject entry = value.toObject();
        FlightLogBook::Failure failure;
        failure.path = entry.value(QStringLiteral("path")).toString();
        failure.csvPath = entry.value(QStringLiteral("csv")).toString();
        const std::optional<State> state = stateNamed(entry.value(QStringLiteral("state")).toString());
        // The default of -1 marks a missing or non-integer value, which the check below refuses; a
        // plain 0 would pass as a real cause or count.
        const int cause = entry.value(QStringLiteral("cause")).toInt(-1);
        failure.attempts = entry.value(QStringLiteral("attempts")).toInt(-1);
        failure.failuresInARow = entry.value(QStringLiteral("inARow")).toInt(-1);
        // The upper bound comes before the cast to Cause further down, so a number past Encrypted
        // never becomes a cause. A cause added after Encrypted needs this bound moved, or its
        // entries are dropped on reading.
        if (!failure.path.startsWith(u'/') || !state || cause < 0 ||
            cause > static_cast<int>(Cause::Encrypted) || failure.attempts < 0 ||
            failure.failuresInARow < 0) {
            continue;  // not whole: the log is simply tried again
        }
        failure.state = *state;
        failure.cause = static_cast<Cause>(cause);
        failure.reason = entry.value(QStringLiteral("reason")).toString();
        bool ok = false;
        // Each parse sets ok anew, so an unreadable size does not keep the time from being read.
        if (const qint64 size = entry.value(QStringLiteral("size")).toString().toLongLong(&ok); ok) {
            failure.version.size = size;
        }
        if (const qint64 ms = entry.value(QStringLiteral("modified")).toString().toLongLong(&ok); ok) {
            failure.version.modified = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        }
        failure.version.device = numberOf(entry.value(QStringLiteral("device")));
        failure.version.inode = numberOf(entry.value(QStringLiteral("inode")));
        // Text that does not parse gives 0 here, the start of 1970, and the entry is still kept.
        failure.changed = QDateTime::fromMSecsSinceEpoch(
            entry.value(QStringLiteral("changed")).toString().toLongLong(), Qt::UTC);
        failures.append(failure);
        // The book lists its failures newest first, so stopping at the bound leaves out the
        // oldest.
        if (failures.size() >= FlightLogBook::kMaxFailuresKept) {
            break;
        }
    }
    return failures;
}

QList<FlightLogBook::Failure> FailureMemory::load(QString* why) {
    why->clear();
    const StateFile file(QString::fromLatin1(kFileName));
    const std::optional<QByteArray> data = file.read(why);
    if (!data) {
        return {};
    }
    // A refused file becomes an empty list, with the reason left in why for the caller.
    return decode(*data, why).value_or(QList<FlightLogBook::Failure>());
}

bool FailureMemory::save(const QList<FlightLogBook::Failure>& failures, QString* error) {
    return StateFile(QString::fromLatin1(kFileName)).write(encode(failures), error);
}

void FailureMemory::restore(FlightLogBook& book) {
    QString why;
    const QList<FlightLogBook::Failure> failures = load(&why);
    // The reason decides, not the empty list: having nothing to restore is no error by itself.
    if (!why.isEmpty()) {
        SystemLog::write(
            QStringLiteral("What was kept of failed flight logs could not be read (%1): starting "
                           "without it")
                .arg(why));
    }
    book.restore(failures);
}

void FailureMemory::keepIfChanged(FlightLogBook& book) {
    if (!book.takeFailuresChanged()) {
        return;
    }
    QString error;
    if (save(book.failures(), &error)) {
        // Forgetting the last error on success lets the same error be logged again if it returns
        // later.
        m_lastError.clear();
        return;
    }
    // With a full disk, say, repeated saves failing with the same text give one log line; a
    // different text gives another.
    if (error != m_lastError) {
        m_lastError = error;
        SystemLog::write(
            QStringLiteral("Failed flight logs could not be kept for the next start: %1").arg(error));
    }
}
