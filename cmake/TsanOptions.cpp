// Every program and test of a thread-sanitizer build: a report ends the process at once
// (exit code 66), so a race in a server a test script stops with a signal, or whose
// output the script does not read, still fails its test.
extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1 second_deadlock_stack=1";
}

// Races inside libraries that are not instrumented: the sanitizer does not see their
// own synchronisation. Never the program's own.
extern "C" const char* __tsan_default_suppressions()
{
    // OpenAL Soft mixes on a thread of its own and syncs it with atomics. Mesa's software
    // renderer (behind SDL's GL renderer) draws on threads of its own and syncs them with
    // futexes. libX11 1.8 unlocks a display inside _XIOError, before the handlers, and the
    // call that met the broken connection unlocks it again on its way out.
    return "race:libopenal.so\n"
           "race:swrast_dri.so\n"
           "mutex:libX11.so\n";
}
