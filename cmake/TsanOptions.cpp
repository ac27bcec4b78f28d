#include <dlfcn.h>
#include <link.h>

#include <cstring>

// Every program and test of a thread-sanitizer build: a report ends the process at once
// (exit code 66), so a race in a server a test script stops with a signal, or whose
// output the script does not read, still fails its test.
extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1 second_deadlock_stack=1";
}

// Races inside libraries that are not instrumented: the sanitizer does not see their
// own synchronisation. Never the program's own: "race:LIBRARY" would drop every report
// with a frame of the library in any stack (our code that the library calls back, a
// thread it started), so a library's races are suppressed by "called_from_lib", which
// leaves out only the memory accesses of what the library itself calls (memcpy, free).
extern "C" const char* __tsan_default_suppressions()
{
    // OpenAL Soft mixes on a thread of its own and syncs it with atomics. Mesa's software
    // renderer (behind SDL's GL renderer) draws on threads of its own and syncs them with
    // futexes. libX11 1.8 unlocks a display inside _XIOError, before the handlers, and the
    // call that met the broken connection unlocks it again on its way out.
    return "race:libopenal.so\n"
           "called_from_lib:swrast_dri.so\n"
           "mutex:libX11.so\n";
}

// The sanitizer ends the process when a library named by "called_from_lib" is unloaded
// (it cannot forget what it ignores), and Mesa unloads its renderer when the display
// closes: that library stays loaded until the process ends. This dlclose comes before the
// sanitizer's and the C library's, which every other handle goes on to.
extern "C" int dlclose(void* handle)
{
    static const auto next = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
        std::strstr(map->l_name, "swrast_dri.so"))
        return 0;
    return next ? next(handle) : -1;
}
