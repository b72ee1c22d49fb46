/*
 * Keeps the last summary, cut to its first kCapacity records, and then emits changed.
 */
#include "ActivityModel.h"

ActivityModel::ActivityModel(QObject* parent) : QObject(parent) {}

void ActivityModel::show(const FlightLogBook::Summary& summary) {
    m_summary = summary;
    if (m_summary.recent.size() > kCapacity) {
        m_summary.recent.resize(kCapacity);
    }
    emit changed();
}
