// "kr_eventsynthsrc": the event source of the camera's alarm inputs (see
// krEventSynthSrc.h). The camera is followed by a CAlarmEventClient on its
// own thread; what it learns is queued here, and the streaming thread
// (create) hands out the queued events and the pings as they fall due.
#include "krgst/krEventSynthSrc.h"

#include <gst/base/gstpushsrc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "krgst/alarmEventClient.h"

// Set up in KrEventSynthSrcGetType before the type is registered, so every log call below has its
// category.
GST_DEBUG_CATEGORY_STATIC(kr_eventsynthsrc_debug);
#define GST_CAT_DEFAULT kr_eventsynthsrc_debug

namespace kestrel {
namespace gst {

namespace {

using Clock = std::chrono::steady_clock;

// PROP_0 takes id 0, which GObject does not accept for a property; the ids after it are the ones
// classInit installs.
enum {
    PROP_0,
    PROP_DRYCONTACT_STATE,
    PROP_EVENT_MODE,
    PROP_EVENT_PERIOD,
    PROP_PING_PERIOD,
    PROP_DEVICE_INDEX,
    PROP_DEVICE_INDEX_BASE,
    PROP_MAX_DEVICE_INDEX,
    PROP_USERNAME,
    PROP_USER_PASSWORD,
    PROP_IPADDR,
};

// Bounds and default of "event-period", which start() hands to the client as its poll period;
// kMaxPingPeriodS caps "ping-period" at one day in seconds.
constexpr int kDefaultEventPeriodMs = 100;
constexpr int kMinEventPeriodMs = 10;
constexpr int kMaxEventPeriodMs = 60000;
constexpr int kMaxPingPeriodS = 86400;
// The longest the streaming thread waits in one round before it looks
// again (a flush or a new ping period wakes it sooner).
constexpr std::chrono::milliseconds kMaxWait{250};

// The same media type as kEventCaps; each buffer carries one kEventRecordSize record.
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-kr-event"));

// Everything the properties, the client's thread and the streaming thread
// share, under one mutex.
struct SSourceState {
    // Guards every field below except client, which only start() and stop() touch.
    std::mutex mutex;
    // Signalled on a queued change, a property set and unlock(); create waits on it between
    // rounds.
    std::condition_variable changed;
    // Properties.
    int contactState = CAlarmEventClient::kInactive;
    int eventMode = 1;
    int eventPeriodMs = kDefaultEventPeriodMs;
    // 0 means no pings: create then disarms the ping and only waits.
    int pingPeriodS = 0;
    int deviceIndex = 1;
    // indexBase and maxIndex bound device-index only when maxIndex is above indexBase; otherwise
    // start() takes any index.
    int indexBase = 0;
    int maxIndex = 0;
    std::string username;
    std::string password;
    std::string address;
    // Running.
    std::deque<KrEventRecord> pending;
    // Set by unlock(), cleared by unlockStop() and start(); create returns GST_FLOW_FLUSHING while
    // it holds.
    bool flushing = false;
    bool silent = false;  // the camera is not answering now
    // Counts contact changes since start(); a ping repeats the current count.
    guint32 sequence = 0;
    // False means create starts the ping period from its own clock reading on its next round, so
    // the first ping comes one full period later.
    bool pingArmed = false;
    Clock::time_point nextPing;
    // Made in start(), ended in stop(); touched only by them.
    std::unique_ptr<CAlarmEventClient> client;
};

// GstPushSrc comes first so the GObject casts and self() see the same address; state is created in
// instanceInit and deleted in finalize.
struct KrEventSynthSrc {
    GstPushSrc parent;
    SSourceState* state;
};

struct KrEventSynthSrcClass {
    GstPushSrcClass parent_class;
};

// Set in classInit; finalize chains up through it.
GstPushSrcClass* parentClass = nullptr;

KrEventSynthSrc* self(gpointer object) { return reinterpret_cast<KrEventSynthSrc*>(object); }
SSourceState& stateOf(gpointer object) { return *self(object)->state; }

// Microseconds since 1970, UTC, the unit of the record's time field.
gint64 wallClockUs() { return g_get_real_time(); }

// With the mutex held: a record of `kind` as of now.
KrEventRecord recordLocked(SSourceState& state, guint16 kind) {
    // Reads the contact state, silence and sequence as they stand, which is why the caller must
    // hold the mutex.
    KrEventRecord record;
    record.kind = kind;
    record.deviceIndex = state.deviceIndex;
    record.state = state.contactState;
    record.flags = state.silent ? KR_EVENT_FLAG_CAMERA_SILENT : 0;
    record.sequence = state.sequence;
    record.timeUs = wallClockUs();
    return record;
}

// Allocates exactly kEventRecordSize bytes and writes the record through a write map.
GstBuffer* bufferOf(const KrEventRecord& record) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kEventRecordSize, nullptr);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        KrEventRecordWrite(record, map.data);
        gst_buffer_unmap(buffer, &map);
    }
    return buffer;
}

// The listener's functions, on the client's thread.
void onState(KrEventSynthSrc* element, int contact) {
    // Any report, changed or not, clears silent: the camera answered, so later pings drop
    // KR_EVENT_FLAG_CAMERA_SILENT.
    SSourceState& state = *element->state;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.silent = false;
        // A repeated state neither queues a record nor advances sequence; inactive reported twice
        // in a row gives no record at all.
        if (contact == state.contactState)
            return;
        state.contactState = contact;
        // Advanced before the record is made, so the first change after start() carries sequence
        // 1.
        ++state.sequence;
        state.pending.push_back(recordLocked(state, KR_EVENT_CONTACT));
    }
    GST_INFO_OBJECT(element, "alarm input now %s", contact == CAlarmEventClient::kActive ? "active" : "inactive");
    // Notified after the lock is released, so a woken create does not block on the mutex at once.
    state.changed.notify_all();
}

// Marks the camera silent, so pings carry the flag until onState hears from it again, then reports
// the trouble as a warning.
void onTrouble(KrEventSynthSrc* element, CAlarmEventClient::ETrouble kind, const std::string& cause) {
    {
        std::lock_guard<std::mutex> lock(element->state->mutex);
        element->state->silent = true;
    }
    GST_WARNING_OBJECT(element, "%s", cause.c_str());
    using ETrouble = CAlarmEventClient::ETrouble;
    // Silent and BadAnswer keep this general read code; the other kinds map to more specific
    // resource errors.
    GstResourceError code = GST_RESOURCE_ERROR_READ;
    switch (kind) {
    case ETrouble::CredentialsRefused:
        code = GST_RESOURCE_ERROR_NOT_AUTHORIZED;
        break;
    case ETrouble::NoSuchInput:
        code = GST_RESOURCE_ERROR_NOT_FOUND;
        break;
    case ETrouble::Unreachable:
        code = GST_RESOURCE_ERROR_OPEN_READ;
        break;
    case ETrouble::Silent:
    case ETrouble::BadAnswer:
        break;
    }
    // A warning message, not an error, so the pipeline keeps running while the client retries; the
    // message call takes both strings g_strdup made.
    gst_element_message_full(GST_ELEMENT(element), GST_MESSAGE_WARNING, GST_RESOURCE_ERROR, code,
                             g_strdup(cause.c_str()), g_strdup("retrying with a back-off"), __FILE__, GST_FUNCTION,
                             __LINE__);
}

// Posts an info message with a different text for the first answer and for a later recovery.
void onAnswering(KrEventSynthSrc* element, const CAlarmEventClient::STarget& target, bool held, bool first) {
    const char* how = held ? "a held-open stream" : "polling";
    gchar* text = first ? g_strdup_printf("following alarm input %d of the camera at %s (%s)", target.input,
                                          target.address.c_str(), how)
                        : g_strdup_printf("events from the camera at %s again (%s)", target.address.c_str(), how);
    GST_INFO_OBJECT(element, "%s", text);
    // Ownership of text passes to the message call, so it is not freed here.
    gst_element_message_full(GST_ELEMENT(element), GST_MESSAGE_INFO, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                             text, nullptr, __FILE__, GST_FUNCTION, __LINE__);
}

// GstBaseSrc::start: checks what the source was given and starts the client.
gboolean start(GstBaseSrc* base) {
    KrEventSynthSrc* element = self(base);
    SSourceState& state = *element->state;
    CAlarmEventClient::STarget target;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Without an address the source cannot start and posts an element error.
        if (state.address.empty()) {
            GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("no camera address (\"ipaddr\") given"), (nullptr));
            return FALSE;
        }
        // With base 1 and max 5, inputs 1 to 4 pass; device-index 5 fails with "1 to 4" in the
        // error.
        if (state.maxIndex > state.indexBase &&
            (state.deviceIndex < state.indexBase || state.deviceIndex >= state.maxIndex)) {
            GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND,
                              ("alarm input %d is not one of the camera's (%d to %d)", state.deviceIndex,
                               state.indexBase, state.maxIndex - 1),
                              (nullptr));
            return FALSE;
        }
        target.address = state.address;
        target.user = state.username;
        target.password = state.password;
        target.input = state.deviceIndex;
        target.pollPeriod = std::chrono::milliseconds(state.eventPeriodMs);
        // Resets the running fields so a restarted source begins with an empty queue, sequence 0,
        // the camera not marked silent, the ping unarmed and no flush pending.
        state.pending.clear();
        state.silent = false;
        state.sequence = 0;
        state.pingArmed = false;
        state.flushing = false;
    }
    // The callbacks hold the raw element pointer and a copy of the target; they run on the
    // client's thread until stop() resets the client.
    CAlarmEventClient::SListener listener;
    listener.onState = [element](int contact) { onState(element, contact); };
    listener.onTrouble = [element](CAlarmEventClient::ETrouble kind, const std::string& cause) {
        onTrouble(element, kind, cause);
    };
    listener.onAnswering = [element, target](bool held, bool first) { onAnswering(element, target, held, first); };
    GST_DEBUG_OBJECT(element, "following alarm input %d of %s", target.input, target.address.c_str());
    // Built and started outside the mutex; its callbacks take that mutex themselves.
    state.client = std::make_unique<CAlarmEventClient>(std::move(target), std::move(listener));
    state.client->start();
    return TRUE;
}

// GstBaseSrc::stop: ends the client (bounded: it is woken, not waited out).
gboolean stop(GstBaseSrc* base) {
    SSourceState& state = stateOf(base);
    // Destroyed outside the mutex, since its callbacks lock it.
    state.client.reset();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pending.clear();
    return TRUE;
}

// GstBaseSrc::unlock and ::unlock_stop: a flush or a state change wakes
// create at once.
gboolean unlock(GstBaseSrc* base) {
    // Wakes a create that is waiting; it sees flushing on its next check and returns
    // GST_FLOW_FLUSHING.
    SSourceState& state = stateOf(base);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.flushing = true;
    }
    state.changed.notify_all();
    return TRUE;
}

// Lets create hand out events again; records queued before the flush are kept.
gboolean unlockStop(GstBaseSrc* base) {
    SSourceState& state = stateOf(base);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.flushing = false;
    return TRUE;
}

// GstPushSrc::create, on the streaming thread: the next queued event, or
// the next ping once it is due; waits in bounded rounds.
GstFlowReturn create(GstPushSrc* push, GstBuffer** out) {
    SSourceState& state = stateOf(push);
    std::unique_lock<std::mutex> lock(state.mutex);
    KrEventRecord record;
    // Each round checks a flush first, then queued changes, then pings, so a contact change never
    // waits behind a due ping.
    while (true) {
        if (state.flushing)
            return GST_FLOW_FLUSHING;
        if (!state.pending.empty()) {
            record = state.pending.front();
            state.pending.pop_front();
            break;
        }
        const Clock::time_point now = Clock::now();
        // With no ping period the round only waits, at most kMaxWait, for a change, a property or
        // a flush.
        if (state.pingPeriodS <= 0) {
            state.pingArmed = false;
            state.changed.wait_for(lock, kMaxWait);
            continue;
        }
        const auto period = std::chrono::seconds(state.pingPeriodS);
        if (!state.pingArmed) {
            state.pingArmed = true;
            state.nextPing = now + period;
        }
        // Period 10 s, nextPing at 100 s, now 100.3 s: a ping goes out and nextPing becomes 110 s;
        // if now were 135 s, 110 s is past, so nextPing becomes 145 s.
        if (now >= state.nextPing) {
            record = recordLocked(state, KR_EVENT_PING);
            // Pings keep to their period; one that fell far behind (the
            // pipeline paused) starts over from now.
            state.nextPing += period;
            if (state.nextPing <= now)
                state.nextPing = now + period;
            break;
        }
        // Sleeps until the ping falls due or kMaxWait passes, whichever comes first; a notify ends
        // it sooner.
        state.changed.wait_until(lock, std::min(state.nextPing, now + kMaxWait));
    }
    // The buffer is built outside the lock; its time comes from GstBaseSrc, since instanceInit
    // turns do-timestamp on.
    lock.unlock();
    GST_LOG_OBJECT(push, "%s, state %d", record.kind == KR_EVENT_PING ? "ping" : "contact change", record.state);
    *out = bufferOf(record);
    return GST_FLOW_OK;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    SSourceState& state = stateOf(object);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        switch (id) {
        case PROP_DRYCONTACT_STATE:
            state.contactState = g_value_get_int(value);
            break;
        case PROP_EVENT_MODE:
            state.eventMode = g_value_get_int(value);
            break;
        case PROP_EVENT_PERIOD:
            state.eventPeriodMs = g_value_get_int(value);
            break;
        case PROP_PING_PERIOD:
            // Setting the ping period resets the arming, so the first ping under the new period
            // comes one full period after create next looks.
            state.pingPeriodS = g_value_get_int(value);
            // The new period counts from now.
            state.pingArmed = false;
            break;
        case PROP_DEVICE_INDEX:
            state.deviceIndex = g_value_get_int(value);
            break;
        case PROP_DEVICE_INDEX_BASE:
            state.indexBase = g_value_get_int(value);
            break;
        case PROP_MAX_DEVICE_INDEX:
            state.maxIndex = g_value_get_int(value);
            break;
        case PROP_USERNAME:
            // A null string is stored as empty; an empty ipaddr makes start() fail.
            state.username = g_value_get_string(value) ? g_value_get_string(value) : "";
            break;
        case PROP_USER_PASSWORD:
            state.password = g_value_get_string(value) ? g_value_get_string(value) : "";
            break;
        case PROP_IPADDR:
            state.address = g_value_get_string(value) ? g_value_get_string(value) : "";
            break;
        default:
            // An unknown id returns before the notify, leaving create undisturbed.
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            return;
        }
    }
    // Wakes create so it reads the new values, the ping period above all, at once.
    state.changed.notify_all();
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    SSourceState& state = stateOf(object);
    std::lock_guard<std::mutex> lock(state.mutex);
    switch (id) {
    case PROP_DRYCONTACT_STATE:
        g_value_set_int(value, state.contactState);
        break;
    case PROP_EVENT_MODE:
        g_value_set_int(value, state.eventMode);
        break;
    case PROP_EVENT_PERIOD:
        g_value_set_int(value, state.eventPeriodMs);
        break;
    case PROP_PING_PERIOD:
        g_value_set_int(value, state.pingPeriodS);
        break;
    case PROP_DEVICE_INDEX:
        g_value_set_int(value, state.deviceIndex);
        break;
    case PROP_DEVICE_INDEX_BASE:
        g_value_set_int(value, state.indexBase);
        break;
    case PROP_MAX_DEVICE_INDEX:
        g_value_set_int(value, state.maxIndex);
        break;
    case PROP_USERNAME:
        g_value_set_string(value, state.username.c_str());
        break;
    case PROP_USER_PASSWORD:
        g_value_set_string(value, state.password.c_str());
        break;
    case PROP_IPADDR:
        g_value_set_string(value, state.address.c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

// The state is deleted before chaining up; element->state is nulled after.
void finalize(GObject* object) {
    KrEventSynthSrc* element = self(object);
    delete element->state;
    element->state = nullptr;
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

// The property's name doubles as its nick.
void installInt(GObjectClass* objectClass, guint id, const char* name, const char* blurb, int low, int high,
                int initial) {
    g_object_class_install_property(objectClass, id,
                                    g_param_spec_int(name, name, blurb, low, high, initial,
                                                     GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void installString(GObjectClass* objectClass, guint id, const char* name, const char* blurb) {
    g_object_class_install_property(
        objectClass, id,
        g_param_spec_string(name, name, blurb, nullptr, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void classInit(gpointer klass, gpointer) {
    parentClass = GST_PUSH_SRC_CLASS(g_type_class_peek_parent(klass));
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    // Only 1 and 2 are accepted, matching the contact states the records carry.
    installInt(objectClass, PROP_DRYCONTACT_STATE, "drycontact-state",
               "Last known contact state: 1 inactive (open), 2 active (closed)", CAlarmEventClient::kInactive,
               CAlarmEventClient::kActive, CAlarmEventClient::kInactive);
    installInt(objectClass, PROP_EVENT_MODE, "event-mode", "What the source follows: 1 the contact state", 0,
               G_MAXINT, 1);
    installInt(objectClass, PROP_EVENT_PERIOD, "event-period",
               "Milliseconds between two requests to a camera that answers only plainly", kMinEventPeriodMs,
               kMaxEventPeriodMs, kDefaultEventPeriodMs);
    installInt(objectClass, PROP_PING_PERIOD, "ping-period", "Seconds between two pings (0: no pings)", 0,
               kMaxPingPeriodS, 0);
    installInt(objectClass, PROP_DEVICE_INDEX, "device-index", "The camera's number of the alarm input", G_MININT,
               G_MAXINT, 1);
    installInt(objectClass, PROP_DEVICE_INDEX_BASE, "device-index-base", "The camera's number of its first input",
               G_MININT, G_MAXINT, 0);
    // With the defaults, base 0 and max 0, the range is unknown and start() checks no index.
    installInt(objectClass, PROP_MAX_DEVICE_INDEX, "max-device-index",
               "The first number past the camera's inputs (not above the base: unknown)", G_MININT, G_MAXINT, 0);
    installString(objectClass, PROP_USERNAME, "username", "User name for the camera");
    installString(objectClass, PROP_USER_PASSWORD, "user-password", "Password for the camera");
    installString(objectClass, PROP_IPADDR, "ipaddr", "The camera's address: HOST or HOST:PORT");

    // start and stop bracket the client's life; unlock and unlock_stop bracket a flush.
    GstBaseSrcClass* baseClass = GST_BASE_SRC_CLASS(klass);
    baseClass->start = start;
    baseClass->stop = stop;
    baseClass->unlock = unlock;
    baseClass->unlock_stop = unlockStop;
    GST_PUSH_SRC_CLASS(klass)->create = create;

    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Alarm input event source", "Source/Network",
                                          "Follows a camera's alarm input and sends its changes and pings", "kestrel");
}

// A live source in time format: it produces only while playing, and each buffer is stamped with
// the clock's running time when create returns it.
void instanceInit(GTypeInstance* instance, gpointer) {
    KrEventSynthSrc* element = self(instance);
    element->state = new SSourceState;
    GstBaseSrc* base = GST_BASE_SRC(instance);
    gst_base_src_set_live(base, TRUE);
    gst_base_src_set_format(base, GST_FORMAT_TIME);
    gst_base_src_set_do_timestamp(base, TRUE);
}

} // namespace

GType KrEventSynthSrcGetType() {
    // A function-local static, so the debug category and the type are set up once, on the first
    // call.
    static GType type = [] {
        GST_DEBUG_CATEGORY_INIT(kr_eventsynthsrc_debug, "kr_eventsynthsrc", 0, "alarm input event source");
        GTypeInfo info{};
        info.class_size = sizeof(KrEventSynthSrcClass);
        info.class_init = classInit;
        info.instance_size = sizeof(KrEventSynthSrc);
        info.instance_init = instanceInit;
        return g_type_register_static(GST_TYPE_PUSH_SRC, "KrEventSynthSrc", &info, GTypeFlags(0));
    }();
    return type;
}

} // namespace gst
} // namespace kestrel
