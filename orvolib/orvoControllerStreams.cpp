// The device controller's stream tables: weak references to the source
// elements of the pipelines it handed out, the mapping of host video
// streams onto the camera's encoder streams, and invalidation (asking the
// host to drop a stream). Stream creation is not offered yet.
#include <ctime>

#include "orvolib/orvoController.h"
#include "orvolib/orvoPropertyShapes.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::Call;
using handler_impl::VideoCodec;

namespace {

constexpr int kMapped = 1;
constexpr int kNoCameraStream = 2;
// Camera inputs and streams per codec assumed when the camera cannot say.
constexpr int kDefaultInputCount = 8;
constexpr int kDefaultStreamsPerCodec = 2;
constexpr VideoCodec kVideoCodecs[] = {handler_impl::VideoCodec_MJPEG, handler_impl::VideoCodec_MPEG4,
                                       handler_impl::VideoCodec_H264};

std::uint64_t wallClockNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

CError streamsNotOffered() { return CError(3, 3, "streams not supported"); }

// With the table's mutex held: drops dead references and asks the live
// elements' streams to go.
template <class Refs>
void invalidateRefs(Refs& refs) {
    for (auto it = refs.begin(); it != refs.end();) {
        CElementRef::Strong element = (*it)->lock();
        if (!element) {
            it = refs.erase(it);
            continue;
        }
        postNoLongerValid(element.get());
        ++it;
    }
}

} // namespace

CElementRef::CElementRef(GstElement* element) : m_ref(std::make_unique<GWeakRef>()) {
    g_weak_ref_init(m_ref.get(), element);
}

CElementRef::~CElementRef() { g_weak_ref_clear(m_ref.get()); }

CElementRef::Strong CElementRef::lock() const {
    return Strong(static_cast<GstElement*>(g_weak_ref_get(m_ref.get())));
}

void postNoLongerValid(GstElement* element) {
    device_handler::CNoLongerValidMessage message(GST_OBJECT(element), wallClockNs());
    gst_element_post_message(element, message.refMessage());
}

void COrvoController::invalidateVideoStream(const SVideoStreamId& stream) {
    std::lock_guard<std::mutex> guard(m_videoStreams.mutex);
    invalidateRefs(m_videoStreams.entries[stream]);
}

void COrvoController::invalidateAudioStream(const SAudioStreamId& stream) {
    std::lock_guard<std::mutex> guard(m_audioStreams.mutex);
    invalidateRefs(m_audioStreams.entries[stream]);
}

void COrvoController::invalidateEventStream(int input) {
    std::lock_guard<std::mutex> guard(m_eventStreams.mutex);
    auto it = m_eventStreams.entries.find(input);
    if (it == m_eventStreams.entries.end())
        return;
    CElementRef::Strong element = it->second ? it->second->lock() : nullptr;
    if (element)
        postNoLongerValid(element.get());
    else
        m_eventStreams.entries.erase(it);
}

bool COrvoController::isActiveVideoStream(const SVideoStreamId& stream) {
    std::lock_guard<std::mutex> guard(m_videoStreams.mutex);
    for (const auto& ref : m_videoStreams.entries[stream])
        if (ref->lock())
            return true;
    return false;
}

int COrvoController::mapVideoStreamToActualCameraStream(const SVideoStreamId& stream, int& actual) {
    CString maxText;
    if (!camera() || camera()->getCameraMaxStreams(stream.input, maxText))
        return kNoCameraStream;
    std::vector<SVideoStreamId>& slots = m_actualStreams[stream.input];
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == stream) {
            actual = static_cast<int>(i);
            return kMapped;
        }
    }
    if (static_cast<int>(slots.size()) < DecimalOr(maxText, 0)) {
        slots.push_back(stream);
        actual = static_cast<int>(slots.size() - 1);
        return kMapped;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!isActiveVideoStream(slots[i])) {
            slots[i] = stream;
            actual = static_cast<int>(i);
            return kMapped;
        }
    }
    return kNoCameraStream;
}

void COrvoController::stopStreamsFromEncoder() {
    int inputs = kDefaultInputCount;
    const bool ready = initializeCameraCapabilitySync();
    if (ready) {
        CString count;
        camera()->getCameraCount(count);
        inputs = DecimalOr(count, 0);
    }
    for (int input = 0; input < inputs; ++input) {
        for (VideoCodec codec : kVideoCodecs) {
            int streams = kDefaultStreamsPerCodec;
            CString maxText;
            if (ready && !camera()->getVideoCodecMaxStreams(input, codec, maxText))
                streams = DecimalOr(maxText, kDefaultStreamsPerCodec);
            for (int number = 0; number < streams; ++number)
                invalidateVideoStream(SVideoStreamId(input, codec, number));
        }
    }
}

void COrvoController::createVideoStreamSync(IStreamController*&, CString, const CCallback& cb) {
    Call(cb, streamsNotOffered());
}

void COrvoController::createAudioStreamSync(IStreamController*&, CString, const CCallback& cb) {
    Call(cb, streamsNotOffered());
}

CAsyncOp COrvoController::createEventStream(IStreamController*&, int, const CCallback& cb) {
    Call(cb, streamsNotOffered());
    return CAsyncOp::Noncancelable();
}

} // namespace orvo_controller
} // namespace kestrel
