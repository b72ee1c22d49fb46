/*
 * Carries system-call filter programs in a file held in memory. make writes each program as its
 * length and instructions, then seals the file against change; read goes through the lengths and
 * rebuilds the programs in the caller's two vectors. Numbers and structures are written as they
 * lie in memory, so both sides must share one byte order and layout.
 */
#include "platform/core/FilterFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Each program: its length in instructions (32 bits), then its instructions.
constexpr size_t kMaxInstructions = 4096;

bool writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// False at the end of the file as well as on an error; read finds the end of the list this way.
bool readAt(int fd, off_t offset, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        offset += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

int FilterFile::make(const SystemCallFilter::Programs& programs) {
    const int fd = ::memfd_create("quorvik-filter", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    bool written = true;
    for (size_t i = 0; written && i < programs.count; ++i) {
        const uint32_t length = programs.programs[i].len;
        written = writeAll(fd, &length, sizeof length) &&
                  writeAll(fd, programs.programs[i].filter, length * sizeof(sock_filter));
    }
    // Sealed only after the last write, which F_SEAL_WRITE would refuse. F_SEAL_SEAL fixes the set
    // of seals.
    if (!written || ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Lengths come first, so that code gets its full size before filters point into it. Resizing code
// afterwards would leave those pointers dangling.
bool FilterFile::read(int fd, std::vector<sock_filter>* code, std::vector<sock_fprog>* filters) {
    std::vector<uint32_t> lengths;
    off_t offset = 0;
    uint32_t length = 0;
    while (lengths.size() < SystemCallFilter::kMaxPrograms && readAt(fd, offset, &length, sizeof length)) {
        if (length == 0 || length > kMaxInstructions) {
            return false;
        }
        // Three instructions of 8 bytes take 4 + 24 = 28 bytes, so the next length is at offset
        // 28.
        offset += static_cast<off_t>(sizeof length + length * sizeof(sock_filter));
        lengths.push_back(length);
    }
    size_t total = 0;
    for (const uint32_t each : lengths) {
        total += each;
    }
    code->resize(total);
    filters->clear();
    offset = 0;
    size_t at = 0;
    for (const uint32_t each : lengths) {
        offset += sizeof each;
        // A program cut short is noticed here, as the first pass read only lengths.
        if (!readAt(fd, offset, code->data() + at, each * sizeof(sock_filter))) {
            return false;
        }
        offset += static_cast<off_t>(each * sizeof(sock_filter));
        at += each;
    }
    at = 0;
    for (const uint32_t each : lengths) {
        filters->push_back(sock_fprog{static_cast<unsigned short>(each), code->data() + at});
        at += each;
    }
    return !filters->empty();
}
