// Makes the calls a 32-bit x86 program makes, from this 64-bit one (int $0x80
// reaches the kernel's 32-bit system calls), and prints each one's result,
// a line each: socket (directly), socket through socketcall, and chmod of
// the file named by the one argument to 0666. A negative result is the
// errno that refused it. Where the kernel answers 32-bit calls as unknown,
// the one line says "unavailable"; where it has none at all, the first call
// ends the probe (SIGSEGV).
//
//   quorvik_32bit_calls_probe FILE

#include <sys/mman.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace {

long call32(long number, long first, long second, long third) {
    long result = 0;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(first), "c"(second), "d"(third) : "memory");
    return result;
}

constexpr long kSocket = 359;
constexpr long kSocketcall = 102;
constexpr long kChmod = 15;
constexpr long kSysSocket = 1;
constexpr long kNoSuchCall = -38;  // ENOSYS

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvik_32bit_calls_probe FILE\n");
        return 2;
    }
    // A 32-bit call takes 32-bit pointers: its data goes below 4 GiB.
    auto* low = static_cast<char*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    if (low == MAP_FAILED || std::strlen(argv[1]) >= 2048) {
        std::printf("unavailable\n");
        return 0;
    }
    const long direct = call32(kSocket, AF_INET, SOCK_STREAM, 0);
    if (direct == kNoSuchCall) {
        std::printf("unavailable\n");
        return 0;
    }
    auto* arguments = reinterpret_cast<unsigned*>(low);
    arguments[0] = AF_INET;
    arguments[1] = SOCK_STREAM;
    arguments[2] = 0;
    const long multiplexed = call32(kSocketcall, kSysSocket, reinterpret_cast<long>(arguments), 0);
    char* path = low + 2048;
    std::strcpy(path, argv[1]);
    const long chmodded = call32(kChmod, reinterpret_cast<long>(path), 0666, 0);
    std::printf("socket %ld\nsocketcall %ld\nchmod %ld\n", direct, multiplexed, chmodded);
    return 0;
}
