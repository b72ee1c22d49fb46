#pragma once

#include <vector>

// Repeated measurements of one quantity. The median is what the benchmarks
// compare: it is steady against the odd slow run that a busy machine gives.
class SampleSet {
public:
    void add(double value) { m_values.push_back(value); }
    bool empty() const { return m_values.empty(); }
    int count() const { return static_cast<int>(m_values.size()); }

    double median() const;
    double minimum() const;
    double maximum() const;

private:
    std::vector<double> m_values;
};
