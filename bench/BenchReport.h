#pragma once

#include <QString>

class SampleSet;

// What a benchmark prints: plain lines, and its ratios, each on a line of its
// own starting with "ratio:" so that bench/run.sh can gather them.
class BenchReport {
public:
    static void line(const QString& text);
    // "ratio: <what> = <value> (target <= <limit>, meets|misses)".
    static void ratio(const QString& what, double value, double limit, const QString& detail = {});
    // A measured value against a limit it must stay under, as a ratio line:
    // "ratio: <what> = <value/limit> of the target (<measured> < <limit> <unit>)".
    // Ratios of repeated side-by-side runs, judged by their median:
    // "ratio: <what> = <median> (min <min>, max <max>, of <n>; target <= <limit>, meets|misses)".
    static void spread(const QString& what, const SampleSet& ratios, double limit,
                       const QString& detail = {});
    static void share(const QString& what, double measured, double limit, const QString& unit);
};
