// Leaks the leak checker finds inside system libraries at exit (fontconfig's
// caches, D-Bus reached through X11) are theirs and outlive every object of
// ours; suppressing them keeps a sanitizer run about this program's own memory.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

// The list of suppressions used is not printed at exit: tests that read a tool's whole
// output would take it for the tool's own.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
