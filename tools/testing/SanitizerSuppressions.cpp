// Suppressions the sanitizers read from the test binary itself, so that every way of running it
// (ctest, scripts/test, by hand) gets them.

extern "C" {

// fontconfig, loaded by Qt's font database, keeps its pattern caches until the process ends.
__attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

// Qt is not built with ThreadSanitizer and synchronises its own threads (its thread pool, its event
// queues) with futex-based locks that the sanitizer cannot see, so it would report races between Qt's
// own allocations. Ignoring the memory calls made from inside the Qt libraries keeps our code checked:
// the window talks to other threads only through our own locks and an eventfd, which it does see.
// The GLib main loop under Qt's event dispatcher is in the same position, and so is OpenSSL, whose
// objects (the shared trust store, cached TLS sessions) live on reference counts and locks the
// sanitizer cannot see: it reports a stack copied inside OpenSSL by one handshake and freed by another
// once the last reference goes, with no frame of ours between the two (both within curl transfers).
//
// The same holds for the HTTP library under the loopback test servers and the clients that tests
// ask the simulated shop with: with many connections at once its worker threads hand requests over
// through its own uninstrumented code. The shop itself serves with header-only Asio and Beast, which
// are compiled with the tests and so stay checked.
__attribute__((used)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libcrypto.so.3\n";
}

}  // extern "C"
