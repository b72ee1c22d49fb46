/*
 * Reduces the collected samples to their median, minimum or maximum, each 0.0 when there are none.
 */
#include "SampleSet.h"

#include <algorithm>

double SampleSet::median() const {
    if (m_values.empty()) {
        return 0.0;
    }
    // Sorts a copy, leaving m_values in order of arrival; 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
    std::vector<double> sorted = m_values;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.0;
}

double SampleSet::minimum() const {
    return m_values.empty() ? 0.0 : *std::min_element(m_values.begin(), m_values.end());
}

double SampleSet::maximum() const {
    return m_values.empty() ? 0.0 : *std::max_element(m_values.begin(), m_values.end());
}
