// ThreadSanitizer's suppressions, compiled into every test program and tool
// in ThreadSanitizer builds (and only there).
//
// GLib, GObject, GIO, libsoup, GStreamer and its plug-ins, and the codec
// libraries are not built with ThreadSanitizer. What it sees of them are
// the C library calls they make (malloc, free, memcpy, strlen, read,
// write, close, pthread_*), and not the synchronisation they hand data
// across threads with: GMutex and GCond wait on futexes directly, and
// reference counts, GAsyncQueue, GstBus and buffer pools use atomic
// operations of their own. So a buffer, message, string or closure that
// one thread fills and another frees or copies after the handoff reads as
// a race between the two C library calls, though the handoff ordered them.
//
// "called_from_lib:L" drops exactly those: the C library calls made from
// code of library L itself. Races in our code stay reported, including
// our callbacks, pad probes and chain functions that run on GStreamer's
// threads (a stack that merely passes through L is not dropped), and our
// accesses to data those libraries handed over. Each entry must match one
// library only; plug-ins are matched as they are loaded. The three entries
// at the end drop one kind of mutex report, one function of the loader and
// reports inside libproxy.
//
// What GLib and GStreamer order between threads is shown to
// ThreadSanitizer by tsanGlibSync.cpp, so our code's use of what they hand
// over is checked against it rather than dropped.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return
        // GLib: allocation, strings, GSlice, main contexts, thread pools.
        "called_from_lib:/libglib-2.0.so\n"
        // GObject: property values, closures, signal marshalling.
        "called_from_lib:/libgobject-2.0.so\n"
        // libffi: the argument copies of marshalled signal calls.
        "called_from_lib:/libffi.so\n"
        // GIO: sockets, cancellables, the resolver's worker threads.
        "called_from_lib:/libgio-2.0.so\n"
        // libsoup: the simulator's HTTP server and souphttpsrc's client.
        "called_from_lib:/libsoup-3.0.so\n"
        // GStreamer and its libraries: buffers, events, messages, buses,
        // pads, tasks, polls, buffer pools.
        "called_from_lib:/libgstreamer-1.0.so\n"
        "called_from_lib:/libgstbase-1.0.so\n"
        "called_from_lib:/libgstaudio-1.0.so\n"
        "called_from_lib:/libgstapp-1.0.so\n"
        "called_from_lib:/libgstvideo-1.0.so\n"
        "called_from_lib:/libgstcodecparsers-1.0.so\n"
        "called_from_lib:/libgstrtp-1.0.so\n"
        "called_from_lib:/libgstrtsp-1.0.so\n"
        "called_from_lib:/libgstsdp-1.0.so\n"
        "called_from_lib:/libgstrtspserver-1.0.so\n"
        // The plug-ins our pipelines and the simulator's media load.
        "called_from_lib:/libgstcoreelements.so\n"
        "called_from_lib:/libgstrtsp.so\n"
        // rtspsrc's extensions (the RealMedia and Windows Media ones), which
        // it loads with every source.
        "called_from_lib:/libgstrealmedia.so\n"
        "called_from_lib:/libgstasf.so\n"
        "called_from_lib:/libgstrtp.so\n"
        "called_from_lib:/libgstrtpmanager.so\n"
        "called_from_lib:/libgstudp.so\n"
        "called_from_lib:/libgstsoup.so\n"
        "called_from_lib:/libgstmultipart.so\n"
        "called_from_lib:/libgstapp.so\n"
        "called_from_lib:/libgstvideotestsrc.so\n"
        "called_from_lib:/libgstvideoconvertscale.so\n"
        "called_from_lib:/libgstvideoparsersbad.so\n"
        "called_from_lib:/libgstjpegformat.so\n"
        "called_from_lib:/libgstjpeg.so\n"
        "called_from_lib:/libgstx264.so\n"
        "called_from_lib:/libgstlibav.so\n"
        "called_from_lib:/libgstplayback.so\n"
        "called_from_lib:/libgstmatroska.so\n"
        "called_from_lib:/libgstisomp4.so\n"
        // The encoders' and decoders' own frame threads and buffer pools.
        "called_from_lib:/libavcodec.so\n"
        "called_from_lib:/libavutil.so\n"
        "called_from_lib:/libx264.so\n"
        "called_from_lib:/libjpeg.so\n"
        // GRecMutex: its unlock ends in a tail call of pthread_mutex_unlock,
        // so the call seems to come from the plug-in that unlocked, while
        // the lock came from GLib, whose calls are dropped above: an unlock
        // without its lock. Only such mutex reports with a plug-in's frame
        // are dropped, no race.
        "mutex:/gstreamer-1.0/\n"
        // The loader frees a thread's block of a plug-in's thread-local
        // storage as that thread ends; it took the block under the
        // loader's own lock, which ThreadSanitizer does not see.
        "race:_dl_deallocate_tls\n"
        // libproxy, loaded by GIO's proxy resolver when an HTTP source looks
        // up the system's proxy, guards its factory with a mutex inside its
        // own uninstrumented code. It cannot be a called_from_lib entry:
        // GIO unloads the module, and ThreadSanitizer stops when a listed
        // library goes. Only reports with a libproxy frame are dropped.
        "race:libproxy.so\n";
}
