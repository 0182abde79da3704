// Sanitizer settings built into the test programs of the sanitizer build, so that they hold
// however the tests are started.

extern "C" const char* __asan_default_options()
{
    // Full stacks: frames in system libraries carry no frame pointers, and the suppressions below
    // match on them.
    return "detect_leaks=1:fast_unwind_on_malloc=0";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks that belong to third-party libraries, never to Velmora's own objects.
extern "C" const char* __lsan_default_suppressions()
{
    return
        // OpenCV's camera probe asks libgphoto2 for cameras; its USB port driver (loaded with
        // libltdl and unloaded again, hence frames in an unknown module) keeps the libusb device
        // lists it fetched.
        "leak:libgphoto2_port.so\n"
        "leak:libgphoto2.so\n"
        // Qt's offscreen platform, used by the tests of the real video windows, does not free its
        // screen, cursor and services when the application object goes.
        "leak:libqoffscreen.so\n";
}
