// ThreadSanitizer builds only: makes the synchronisation GLib and GStreamer
// hand data across threads with visible to ThreadSanitizer. Their GMutex and
// GCond wait on futexes directly, reference counts and the bus's queue are
// atomic operations, all in code ThreadSanitizer does not instrument; so
// without this every object one thread prepares and another uses after
// such a handoff reads as a race. Each function here takes the place of the
// library's own (the program's definitions come first in symbol lookup),
// calls it, and tells ThreadSanitizer what ordering it provides.
#include <dlfcn.h>
#include <gst/gst.h>

extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}

namespace {

// The library's own definition of `name`; callers keep it in a local
// static, which C++ initialises once, safely from any thread.
template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

void g_mutex_lock(GMutex* mutex) {
    static const auto real = next<void (*)(GMutex*)>("g_mutex_lock");
    real(mutex);
    __tsan_acquire(mutex);
}

gboolean g_mutex_trylock(GMutex* mutex) {
    static const auto real = next<gboolean (*)(GMutex*)>("g_mutex_trylock");
    const gboolean locked = real(mutex);
    if (locked)
        __tsan_acquire(mutex);
    return locked;
}

void g_mutex_unlock(GMutex* mutex) {
    static const auto real = next<void (*)(GMutex*)>("g_mutex_unlock");
    __tsan_release(mutex);
    real(mutex);
}

void g_cond_wait(GCond* cond, GMutex* mutex) {
    static const auto real = next<void (*)(GCond*, GMutex*)>("g_cond_wait");
    __tsan_release(mutex);
    real(cond, mutex);
    __tsan_acquire(mutex);
}

gboolean g_cond_wait_until(GCond* cond, GMutex* mutex, gint64 endTime) {
    static const auto real = next<gboolean (*)(GCond*, GMutex*, gint64)>("g_cond_wait_until");
    __tsan_release(mutex);
    const gboolean signalled = real(cond, mutex, endTime);
    __tsan_acquire(mutex);
    return signalled;
}

// Reference counts: every release of a reference orders what its thread did
// before the object's end, on whichever thread the last one goes.
void g_object_unref(gpointer object) {
    static const auto real = next<void (*)(gpointer)>("g_object_unref");
    __tsan_release(object);
    __tsan_acquire(object);
    real(object);
}

void gst_object_unref(gpointer object) {
    static const auto real = next<void (*)(gpointer)>("gst_object_unref");
    __tsan_release(object);
    __tsan_acquire(object);
    real(object);
}

void gst_mini_object_unref(GstMiniObject* object) {
    static const auto real = next<void (*)(GstMiniObject*)>("gst_mini_object_unref");
    __tsan_release(object);
    __tsan_acquire(object);
    real(object);
}

// The bus: what a thread did before posting is ordered before what the
// thread that pops the message does with it.
gboolean gst_bus_post(GstBus* bus, GstMessage* message) {
    static const auto real = next<gboolean (*)(GstBus*, GstMessage*)>("gst_bus_post");
    __tsan_release(bus);
    return real(bus, message);
}

GstMessage* gst_bus_timed_pop_filtered(GstBus* bus, GstClockTime timeout, GstMessageType types) {
    using Pop = GstMessage* (*)(GstBus*, GstClockTime, GstMessageType);
    static const auto real = next<Pop>("gst_bus_timed_pop_filtered");
    GstMessage* message = real(bus, timeout, types);
    __tsan_acquire(bus);
    return message;
}

GstMessage* gst_bus_timed_pop(GstBus* bus, GstClockTime timeout) {
    return gst_bus_timed_pop_filtered(bus, timeout, GST_MESSAGE_ANY);
}

GstMessage* gst_bus_pop(GstBus* bus) { return gst_bus_timed_pop_filtered(bus, 0, GST_MESSAGE_ANY); }

GstMessage* gst_bus_pop_filtered(GstBus* bus, GstMessageType types) {
    return gst_bus_timed_pop_filtered(bus, 0, types);
}

// A function run on a main context's thread: what the caller did before
// is ordered before the function and its clean-up.
namespace {

struct SInvocation {
    GSourceFunc function;
    gpointer data;
    GDestroyNotify notify;
};

gboolean invoked(gpointer call) {
    __tsan_acquire(call);
    auto* invocation = static_cast<SInvocation*>(call);
    return invocation->function(invocation->data);
}

void invocationDone(gpointer call) {
    __tsan_acquire(call);
    auto* invocation = static_cast<SInvocation*>(call);
    if (invocation->notify)
        invocation->notify(invocation->data);
    delete invocation;
}

} // namespace

void g_main_context_invoke_full(GMainContext* context, gint priority, GSourceFunc function, gpointer data,
                                GDestroyNotify notify) {
    using Invoke = void (*)(GMainContext*, gint, GSourceFunc, gpointer, GDestroyNotify);
    static const auto real = next<Invoke>("g_main_context_invoke_full");
    auto* invocation = new SInvocation{function, data, notify};
    __tsan_release(invocation);
    real(context, priority, invoked, invocation, invocationDone);
}

void g_main_context_invoke(GMainContext* context, GSourceFunc function, gpointer data) {
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, function, data, nullptr);
}

// A function an element runs on a thread of GStreamer's pool: what the
// caller did before is ordered before the function and its clean-up (the
// pool's queue locks inside GLib, where the wrappers above do not reach).
namespace {

struct SAsyncCall {
    GstElementCallAsyncFunc function;
    gpointer data;
    GDestroyNotify notify;
};

void calledAsync(GstElement* element, gpointer call) {
    __tsan_acquire(call);
    auto* asyncCall = static_cast<SAsyncCall*>(call);
    asyncCall->function(element, asyncCall->data);
}

void asyncCallDone(gpointer call) {
    __tsan_acquire(call);
    auto* asyncCall = static_cast<SAsyncCall*>(call);
    if (asyncCall->notify)
        asyncCall->notify(asyncCall->data);
    delete asyncCall;
}

} // namespace

void gst_element_call_async(GstElement* element, GstElementCallAsyncFunc function, gpointer data,
                            GDestroyNotify notify) {
    using CallAsync = void (*)(GstElement*, GstElementCallAsyncFunc, gpointer, GDestroyNotify);
    static const auto real = next<CallAsync>("gst_element_call_async");
    auto* asyncCall = new SAsyncCall{function, data, notify};
    __tsan_release(asyncCall);
    real(element, calledAsync, asyncCall, asyncCallDone);
}

} // extern "C"
