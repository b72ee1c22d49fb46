#pragma once

#include <QString>

// The two-line shell script that converts one flight log:
//
//   #!/bin/sh
//   "<converter>" "<flight log>" >&3
//
// Each path is put between double quotes and escaped (DoubleQuotes), so the
// shell takes it literally and as one word whatever it holds. The converter's
// standard output goes to descriptor 3, a file the program made itself and
// handed to the shell open: the shell never opens an output by name. The CSV
// is only put in place, in one rename, once the run has succeeded.
class ConversionScript {
public:
    // The descriptor the converter's output is handed on.
    static constexpr int kOutputDescriptor = 3;

    static QString text(const QString& utilityPath, const QString& inputFilePath);
};
