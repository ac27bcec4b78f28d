#pragma once
// Run-time checks of what the code relies on: a lock held by the caller of a
// *Locked method, a handle that names a live entry, an index the caller has
// checked. On in Debug and sanitizer builds (TW_ENABLE_ASSERT), where a failed
// check prints where it failed and aborts; in the release build the condition is
// not evaluated. Bad input is never checked this way: it gets an IException.
#if defined(TW_ENABLE_ASSERT) && TW_ENABLE_ASSERT
#define TW_ASSERT(condition)                                                                                        \
    (static_cast<bool>(condition) ? static_cast<void>(0) : ::TW::assertionFailed(#condition, __FILE__, __LINE__))
#else
#define TW_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif

namespace TW {

[[noreturn]] void assertionFailed(const char* condition, const char* file, int line);

// True when TW_ASSERT checks its conditions in this build.
constexpr bool assertionsEnabled()
{
#if defined(TW_ENABLE_ASSERT) && TW_ENABLE_ASSERT
    return true;
#else
    return false;
#endif
}

} // namespace TW
