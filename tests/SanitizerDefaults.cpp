// Sanitizer settings built into the test programs of the sanitizer build, so that they hold
// however the tests are started.

extern "C" const char* __asan_default_options()
{
    // Allocation stacks are taken by frame pointers (the sanitizers' default), not by the unwinder:
    // the unwinder on every allocation took a quarter of the tests' time. Our code keeps its frame
    // pointers, so a leak of ours shows its whole stack; a third-party leak shows at least the
    // library that allocated, which is what the suppressions below match.
    return "detect_leaks=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks that belong to third-party libraries, never to Velmora's own objects.
extern "C" const char* __lsan_default_suppressions()
{
    return
        // Qt's offscreen platform, used by the tests of the real video windows, does not free its
        // screen, cursor and services when the application object goes.
        "leak:libqoffscreen.so\n";
}
