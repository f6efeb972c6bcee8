// ThreadSanitizer's suppressions for programs that run the simulator's
// media (compiled into them only in ThreadSanitizer builds). GLib, GObject,
// GIO, libsoup, libproxy, GStreamer and the codec libraries are not built
// with ThreadSanitizer: the atomic reference counts, buses, queues and
// thread pools through which they hand buffers, messages and objects from
// thread to thread are invisible to it, so every such handoff reads as a
// race.
// Reports whose stacks pass through those libraries are dropped; state of
// our own that threads share is guarded by std::mutex, which
// ThreadSanitizer sees. The loader's thread-local blocks of plug-ins loaded
// at run time, freed as their streaming threads end, are the last known
// false report.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libsoup-3.0.so\n"
           "race:libgstreamer-1.0.so\n"
           "race:libgstbase-1.0.so\n"
           "race:libgstapp-1.0.so\n"
           "race:libgstvideo-1.0.so\n"
           "race:libgstrtp-1.0.so\n"
           "race:libgstrtsp-1.0.so\n"
           "race:libgstrtspserver-1.0.so\n"
           "race:/gstreamer-1.0/\n"
           "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libx264.so\n"
           "race:libproxy.so\n"
           "race:_dl_deallocate_tls\n";
}
