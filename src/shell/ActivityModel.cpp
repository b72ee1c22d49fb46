#include "ActivityModel.h"

#include <algorithm>

namespace {

bool inQueue(FlightLogRecord::State state) {
    return state == FlightLogRecord::State::Waiting || state == FlightLogRecord::State::Converting;
}

}  // namespace

ActivityModel::ActivityModel(QObject* parent) : QObject(parent) {}

void ActivityModel::apply(const FlightLogRecord& record, const FlightLogCounts& counts) {
    const auto previous = std::find_if(m_records.begin(), m_records.end(), [&](const FlightLogRecord& r) {
        return r.flightLogPath == record.flightLogPath;
    });
    const bool wasInQueue = previous != m_records.end() && inQueue(previous->state);
    if (previous != m_records.end()) {
        m_records.erase(previous);
    }
    // A log the user set aside leaves the list.
    if (record.state != FlightLogRecord::State::Dismissed) {
        m_records.prepend(record);
    }
    if (m_records.size() > kCapacity) {
        m_records.resize(kCapacity);
    }

    if (wasInQueue && !inQueue(record.state)) {
        ++m_finishedInRun;
    }
    m_counts = counts;
    if (m_counts.waiting + m_counts.converting == 0) {
        m_finishedInRun = 0;  // the run is over
    }
    emit changed();
}

void ActivityModel::reset(const QList<FlightLogRecord>& records, const FlightLogCounts& counts) {
    m_records.clear();
    for (auto it = records.crbegin(); it != records.crend() && m_records.size() < kCapacity; ++it) {
        const bool seen = std::any_of(m_records.cbegin(), m_records.cend(), [&](const FlightLogRecord& r) {
            return r.flightLogPath == it->flightLogPath;
        });
        if (!seen && it->state != FlightLogRecord::State::Dismissed) {
            m_records.append(*it);
        }
    }
    m_counts = counts;
    m_finishedInRun = 0;
    emit changed();
}

int ActivityModel::convertingIndex() const {
    if (convertingTotal() == 0) {
        return 0;
    }
    return static_cast<int>(m_finishedInRun + 1);
}

int ActivityModel::convertingTotal() const {
    const qint64 queued = m_counts.waiting + m_counts.converting;
    if (queued == 0) {
        return 0;
    }
    return static_cast<int>(m_finishedInRun + queued);
}

QString ActivityModel::lastError() const {
    for (const FlightLogRecord& record : m_records) {
        if (record.state == FlightLogRecord::State::Failed ||
            record.state == FlightLogRecord::State::Parked) {
            return record.reason;
        }
    }
    return {};
}
