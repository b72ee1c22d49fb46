#pragma once

#include <QString>

// The machine a benchmark ran on, so that its numbers can be read in context:
// the CPU model, the number of cores, the kernel and the file system that
// holds the benchmark's temporary folder.
class BenchMachine {
public:
    static QString cpuModel();
    static int cores();
    static QString kernel();
    // The type of the file system mounted at the longest mount point that
    // holds the path, with its source ("ext4 on /dev/vda").
    static QString fileSystemOf(const QString& path);

    // All of the above on one line, starting with "machine:".
    static QString describe(const QString& temporaryFolder);
};
