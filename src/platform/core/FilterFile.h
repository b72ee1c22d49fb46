#pragma once

#include <linux/filter.h>

#include <vector>

#include "platform/core/SystemCallFilter.h"

// The system-call filter's programs as one file, for the supervising program
// that confines a run in its stead: a sealed memfd, read with pread.
class FilterFile {
public:
    // A new file holding the programs (-1 when it cannot be made; errno says why).
    static int make(const SystemCallFilter::Programs& programs);
    // Reads the programs back; the filters point into code.
    static bool read(int fd, std::vector<sock_filter>* code, std::vector<sock_fprog>* filters);
};
