// quorvik-supervise: the supervising program of one conversion run, where the
// run cannot have a PID namespace of its own (see ProcessSupervisor). Started
// by ProcessRunner only, with every signal blocked; its command line is made
// there and read here.

#include <fcntl.h>
#include <linux/filter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/FilterFile.h"
#include "platform/core/ProcessSupervisor.h"

namespace {

constexpr size_t kProcessTableCapacity = 32768;

// Takes whole decimal numbers from -1 to 1048575; -2 reports a refusal, as for "12x" or 1048576.
int number(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end && *end == '\0' && value >= -1 && value < 1 << 20 ? static_cast<int>(value) : -2;
}

// Uses write() and _exit(), so no stream buffers or exit handlers take part.
[[noreturn]] void usage() {
    static const char text[] = "quorvik-supervise: started by Quorvik Buddy only\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(2);
}

}  // namespace

// Turns the command line into a plan and hands it to ProcessSupervisor::run(). The plan holds bare
// pointers to locals of main(), among them the id maps, the filters and the table, so these must
// stay in place until run() is over.
int main(int argc, char** argv) {
    ProcessSupervisor::Plan plan;
    ChildStart::Plan& child = plan.child;
    int filtersFd = -1;
    int first = 1;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
        const char* option = argv[first];
        // Takes the argument after the option and moves first onto it, so the loop goes on with
        // the next option. A -1 gets through here; for the report descriptor it is refused after
        // the loop.
        const auto value = [&]() {
            if (first + 1 >= argc) {
                usage();
            }
            const int parsed = number(argv[++first]);
            if (parsed < -1) {
                usage();
            }
            return parsed;
        };
        if (std::strcmp(option, ProcessSupervisor::kReport) == 0) {
            plan.reportFd = value();
        } else if (std::strcmp(option, ProcessSupervisor::kKeepBelow) == 0) {
            child.keepBelow = value();
        } else if (std::strcmp(option, ProcessSupervisor::kFolder) == 0) {
            child.workingFolder = value();
        } else if (std::strcmp(option, ProcessSupervisor::kRuleset) == 0) {
            child.ruleset = value();
        } else if (std::strcmp(option, ProcessSupervisor::kFilters) == 0) {
            filtersFd = value();
        } else if (std::strcmp(option, ProcessSupervisor::kFilterError) == 0) {
            child.filterError = value();
        } else if (std::strcmp(option, ProcessSupervisor::kNetworkError) == 0) {
            child.networkError = value();
        } else if (std::strcmp(option, ProcessSupervisor::kOwnNetwork) == 0) {
            child.ownNetwork = true;
        } else if (std::strcmp(option, ProcessSupervisor::kOwnGroup) == 0) {
            child.ownProcessGroup = true;
        } else if (std::strcmp(option, ProcessSupervisor::kConfine) == 0) {
            child.confine = true;
        } else if (std::strcmp(option, ProcessSupervisor::kNamespace) == 0) {
            plan.inNamespace = true;
        } else {
            usage();
        }
    }
    // The first test refuses a missing "--" (first equals argc) as well as a "--" with no program
    // after it: with argc 5 and "--" at index 4, 4 + 1 >= 5.
    if (first + 1 >= argc || plan.reportFd < 0 || child.keepBelow < 3) {
        usage();
    }
    child.program = argv[first + 1];
    // argv ends with a null pointer, so its tail serves as the child's argument list without a
    // copy, the program's name first.
    child.argv = argv + first + 1;
    extern char** environ;
    child.envp = environ;
    plan.runner = plan.inNamespace ? 0 : ::getppid();

    // The filter's programs, read once; the network namespace's id maps.
    std::vector<sock_filter> code;
    std::vector<sock_fprog> filters;
    // Filters that cannot be read do not end the program here: the plan carries EINVAL instead,
    // replacing any filter error given on the command line.
    if (filtersFd >= 0 && !FilterFile::read(filtersFd, &code, &filters)) {
        child.filterError = EINVAL;
    }
    if (filtersFd >= 0) {
        ::close(filtersFd);
    }
    // Taken only after the read, which may move the vector's storage.
    child.filters = filters.data();
    child.filterCount = filters.size();
    // An id map line is the id inside, the id outside and a count: user 1000 gives "1000 1000 1",
    // so the id stays the same.
    const std::string uidMap = std::to_string(::getuid()) + ' ' + std::to_string(::getuid()) + " 1";
    const std::string gidMap = std::to_string(::getgid()) + ' ' + std::to_string(::getgid()) + " 1";
    child.uidMap = uidMap.c_str();
    child.gidMap = gidMap.c_str();

    const std::unique_ptr<ProcessSupervisor::ProcessEntry[]> table(
        new ProcessSupervisor::ProcessEntry[kProcessTableCapacity]);
    plan.table = table.get();
    plan.tableCapacity = kProcessTableCapacity;
    ProcessSupervisor::run(plan);
}
