#pragma once
// What ThreadSanitizer cannot know about the kernel's ordering of descriptors; in
// other builds these do nothing.

#if defined(__SANITIZE_THREAD__)
#define TW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TW_THREAD_SANITIZER 1
#endif
#endif

#include <cerrno>

#include <sys/epoll.h>

#ifdef TW_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace TW {

// A report from epoll_wait hands a one-shot socket or operation to the thread that
// serves it, which may use or close it at once. The kernel orders every arming before
// the report it leads to; the sanitizer orders only EPOLL_CTL_ADD so, and takes
// epoll_ctl's own look at the descriptor for one that races with that close.
// epoll_ctl on *epoll, with all this thread did before ordered before the report.
inline int epollArm(int* epoll, int operation, int fd, epoll_event* event)
{
#ifdef TW_THREAD_SANITIZER
    __tsan_release(epoll);
    __tsan_ignore_thread_begin();
    const int rc = ::epoll_ctl(*epoll, operation, fd, event);
    const int error = errno;
    __tsan_ignore_thread_end();
    errno = error;
    return rc;
#else
    return ::epoll_ctl(*epoll, operation, fd, event);
#endif
}

// After epoll_wait on it returned count.
inline void epollReported([[maybe_unused]] int* epoll, [[maybe_unused]] int count)
{
#ifdef TW_THREAD_SANITIZER
    if (count > 0)
        __tsan_acquire(epoll);
#endif
}

// Around a look at a descriptor number its owner may close at any moment, which is
// what the look is for: the kernel makes it atomic against the close, and the caller
// tells a number reused since by its device and inode.
class UnownedDescriptorLook {
public:
    UnownedDescriptorLook()
    {
#ifdef TW_THREAD_SANITIZER
        __tsan_ignore_thread_begin();
#endif
    }
    ~UnownedDescriptorLook()
    {
#ifdef TW_THREAD_SANITIZER
        __tsan_ignore_thread_end();
#endif
    }
    UnownedDescriptorLook(const UnownedDescriptorLook&) = delete;
    UnownedDescriptorLook& operator=(const UnownedDescriptorLook&) = delete;
};

} // namespace TW
