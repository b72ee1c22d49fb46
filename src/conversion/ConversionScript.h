#pragma once

#include <QString>

// The two-line shell script that converts one flight log:
//
//   #!/bin/sh
//   exec "<converter>" "$PWD/<flight log's name>" >&3
//
// The converter is given the flight log by its own name in the working folder
// the shell starts in ($PWD, which the shell sets itself): a private folder
// of the run's, where the program put a copy of the flight log it opened,
// locked and checked. The copy is a plain file of the run's own, so the
// converter and whatever it starts may open it, resolve it and open it again;
// a name swapped in the watched folder meanwhile changes nothing it reads.
// The converter's standard output goes to descriptor 3, a pipe the program
// reads and writes into the converted file itself: the shell never opens an
// output by name. The shell execs the converter, so no shell waits for it,
// and the CSV is only put in place, in one rename, once the run has succeeded.
//
// Each path and name is put between double quotes and escaped (DoubleQuotes),
// so the shell takes it literally and as one word whatever it holds.
class ConversionScript {
public:
    // The descriptor the converter's output is handed on.
    static constexpr int kOutputDescriptor = 3;

    // The script that gives the converter the flight log by its name in the
    // working folder.
    static QString textForWorkingFolder(const QString& utilityPath, const QString& flightLogName);
    // The script that gives the converter a path as it is.
    static QString text(const QString& utilityPath, const QString& inputFilePath);
};
