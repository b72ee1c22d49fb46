#pragma once

#include <QString>

// The two-line shell script that converts one flight log:
//
//   #!/bin/sh
//   "<converter>" "<flight log>" > "<temporary output>"
//
// Each path is put between double quotes and escaped (DoubleQuotes), so the
// shell takes it literally and as one word whatever it holds. The converter's standard output
// goes to a hidden temporary file beside the CSV; the CSV itself is only put
// in place, in one rename, once the run has succeeded.
class ConversionScript {
public:
    static QString text(const QString& utilityPath, const QString& inputFilePath,
                        const QString& temporaryOutputPath);

    // Where the converter's output is collected for a flight log: a hidden
    // file in the flight log's folder, named after a digest of the flight
    // log's name, so it is unique per flight log, never a flight log or a CSV
    // itself, and short whatever the length of the name.
    static QString temporaryOutputPath(const QString& inputFilePath);
};
