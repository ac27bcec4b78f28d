/*
 * Gives the calling thread's kernel id, asked for once per thread and then cached.
 */
#include "platform/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace TW::Platform {

std::uint64_t currentOsThreadId()
{
    thread_local const std::uint64_t id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    return id;
}

} // namespace TW::Platform
