#include "ActivityModel.h"

#include <algorithm>

namespace {

bool inQueue(FlightLogRecord::State state) {
    return state == FlightLogRecord::State::Waiting || state == FlightLogRecord::State::Converting;
}

bool hasFailed(FlightLogRecord::State state) {
    return state == FlightLogRecord::State::Failed || state == FlightLogRecord::State::Parked;
}

// On its way to another try: waiting, converting, or held back while it is
// still being copied in.
bool onItsWay(FlightLogRecord::State state) {
    return inQueue(state) || state == FlightLogRecord::State::StillArriving;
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
    followFailure(record);
    if (record.state == FlightLogRecord::State::Converted) {
        m_lastConverted = record.changed;
    }
    emit changed();
}

void ActivityModel::followFailure(const FlightLogRecord& record) {
    const auto entry = std::find_if(m_failed.begin(), m_failed.end(),
                                    [&](const auto& failed) { return failed.first == record.flightLogPath; });
    const bool known = entry != m_failed.end();
    if (hasFailed(record.state)) {
        if (known) {
            m_failed.erase(entry);
        }
        m_failed.append({record.flightLogPath, record.reason});
    } else if (known && !onItsWay(record.state)) {
        m_failed.erase(entry);  // converted, skipped, or gone from the folder
    }
}

void ActivityModel::reset(const QList<FlightLogRecord>& records, const FlightLogCounts& counts) {
    // The latest change comes first; of a log listed twice, that one holds.
    QList<const FlightLogRecord*> latest;
    for (const FlightLogRecord& record : records) {
        const bool seen = std::any_of(latest.cbegin(), latest.cend(), [&](const FlightLogRecord* r) {
            return r->flightLogPath == record.flightLogPath;
        });
        if (!seen && record.state != FlightLogRecord::State::Dismissed) {
            latest.append(&record);
        }
    }
    m_records.clear();
    for (qsizetype i = 0; i < latest.size() && i < kCapacity; ++i) {
        m_records.append(*latest[i]);
    }
    m_counts = counts;
    m_finishedInRun = 0;
    // A log on its way to another try after failing runs still counts; the
    // latest failure is told last, as apply() keeps them.
    m_failed.clear();
    m_lastConverted = {};
    for (auto it = latest.crbegin(); it != latest.crend(); ++it) {
        const FlightLogRecord& record = **it;
        if (hasFailed(record.state) || (onItsWay(record.state) && record.attempts > 0)) {
            m_failed.append({record.flightLogPath, record.reason});
        }
        if (record.state == FlightLogRecord::State::Converted &&
            (!m_lastConverted.isValid() || record.changed > m_lastConverted)) {
            m_lastConverted = record.changed;
        }
    }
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
    // The latest failure that gave a reason (one being tried again keeps the
    // reason of its last failure).
    for (auto it = m_failed.crbegin(); it != m_failed.crend(); ++it) {
        if (!it->second.isEmpty()) {
            return it->second;
        }
    }
    return {};
}
