#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// The start of a DJI flight record: where its records end (8 bytes,
// little-endian), the length of the details block that follows them
// (2 bytes), and the format version (1 byte). A whole record is at least as
// long as the two together; some carry a few bytes more.
struct DjiHeader {
    static constexpr qsizetype kSize = 11;
    // No real flight record comes near this; a file that claims more is not
    // one (a text file or random bytes named like a flight log).
    static constexpr quint64 kLargestRecordsEnd = quint64(1) << 30;

    quint64 recordsEnd = 0;
    quint16 detailsLength = 0;
    quint8 version = 0;

    // The header read from a file's first bytes; none when there are too few
    // of them or when the numbers are ones no flight record could have.
    static std::optional<DjiHeader> parse(const QByteArray& start);

    // The least size of the whole record.
    qint64 completeSize() const { return static_cast<qint64>(recordsEnd) + detailsLength; }
    // Logs of this version and later are encrypted.
    bool isEncrypted() const { return version >= 13; }
};
