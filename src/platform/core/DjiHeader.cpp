/*
 * Turns the first bytes of a file into a header by shifts, so the result does not depend on the
 * machine's byte order.
 */
#include "platform/core/DjiHeader.h"

std::optional<DjiHeader> DjiHeader::parse(const QByteArray& start) {
    if (start.size() < kSize) {
        return std::nullopt;
    }
    const auto byte = [&start](int i) { return static_cast<quint64>(static_cast<unsigned char>(start[i])); };
    DjiHeader header;
    // Highest byte first: 00 01 at offsets 0 and 1 gives 256.
    for (int i = 7; i >= 0; --i) {
        header.recordsEnd = (header.recordsEnd << 8) | byte(i);
    }
    header.detailsLength = static_cast<quint16>(byte(8) | (byte(9) << 8));
    header.version = static_cast<quint8>(byte(10));
    if (header.recordsEnd < static_cast<quint64>(kSize) || header.recordsEnd > kLargestRecordsEnd) {
        return std::nullopt;
    }
    return header;
}
