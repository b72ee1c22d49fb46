/*
 * Under ThreadSanitizer, constructor and destructor bracket a stretch of ignored accesses on the
 * calling thread; otherwise both are empty.
 */
#include "platform/desktop/QueuedCall.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

QueuedCall::QtPosting::QtPosting() {
    __tsan_ignore_thread_begin();
}

QueuedCall::QtPosting::~QtPosting() {
    __tsan_ignore_thread_end();
}
#else
QueuedCall::QtPosting::QtPosting() = default;
QueuedCall::QtPosting::~QtPosting() = default;
#endif
