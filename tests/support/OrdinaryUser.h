#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

// Runs the work on a thread of its own that holds no capabilities, so that
// file permissions bind it as they bind an ordinary user, also when the tests
// run as root (whose files are then its own, checked as an owner's).
// Capabilities belong to each thread on Linux: the rest of the test keeps its
// own. Nothing in the work may start threads or processes that should have
// the capabilities back.
template <class Work>
void asOrdinaryUser(Work work) {
    std::thread([&work] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
        ASSERT_EQ(::syscall(SYS_capset, &header, none), 0) << "cannot give up the capabilities";
        work();
    }).join();
}
