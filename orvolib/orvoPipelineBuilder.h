// COrvoPipelineBuilder: what the video and audio pipelines of the device
// controller build alike. A pipeline holds one bin "srcbin" with the
// camera's source, the reception-time element "time_event_gen_filter"
// (which also watches for a camera that stops sending while its connection
// stays open), the codec's elements and a ghost pad "src" on the bin for
// the host. A subclass builds the codec's part between makeShell() and
// ghost(), then calls finish().
//
// The source gets the camera's credentials as its "user-id" and "user-pw"
// properties; the URL carries none.
//
// Threads: built on the controller's worker. linkDemuxPad runs on GStreamer
// streaming threads and touches only pads.
#pragma once

#include <gst/gst.h>

#include <string>

#include "handlerkit/dhiSimpleStreamController.h"
#include "hostapi/handlerapi.h"
#include "krgst/refGptr.h"

namespace kestrel {
namespace orvo_controller {

class COrvoPipelineBuilder {
public:
    // Empty until a build succeeded; error() then tells which step failed.
    const device_handler::CError& error() const { return m_error; }
    GstPipeline* pipeline() const { return m_pipeline.get(); }
    GstElement* source() const { return m_source.get(); }
    GstPad* ghostPad() const { return m_ghost; }  // owned by the source bin
    bool isRtsp() const { return m_rtsp; }
    // A new stream controller of the built pipeline (transfer full: the
    // host owns it), or null when the pipeline gives no bus.
    handler_impl::CSimpleStreamController* newStreamController() const;

protected:
    // The failure texts of the pipeline's shell, which differ by medium.
    struct SShellTexts {
        const char* pipelineName;
        const char* pipelineMissing;
        const char* binMissing;
        const char* timeEventMissing;
    };

    explicit COrvoPipelineBuilder(const std::string& url);
    ~COrvoPipelineBuilder() = default;

    // Records the failure (2, 3, `message`, or `error`); returns false.
    bool fail(const char* message);
    bool fail(const device_handler::CError& error);
    // Pipeline, source bin and time-event element.
    bool makeShell(const SShellTexts& texts);
    // Adds `element` (may be null) to the source bin, which takes the
    // floating reference; returns it.
    GstElement* add(GstElement* element);
    // Adds the source (may be null) and keeps a reference to it.
    bool addSource(GstElement* source, const char* missing);
    // Ghosts `parser`'s "src" pad as "src" on the source bin.
    bool ghost(GstElement* parser, const char* padMissing, const char* ghostMissing);
    // After the build: sets the source's location and the camera's
    // credentials (when `auth` holds any), or, when `built` is false, lets go
    // of everything.
    void finish(bool built, const device_handler::CAuthentication& auth);

    GstElement* timeEvent() const { return m_timeEvent; }
    const std::string& url() const { return m_url; }

private:
    const std::string m_url;
    const bool m_rtsp;
    device_handler::CError m_error;
    gst::ref_gptr<GstPipeline> m_pipeline;
    gst::ref_gptr<GstElement> m_source;
    GstElement* m_bin = nullptr;        // owned by the pipeline
    GstElement* m_timeEvent = nullptr;  // owned by the bin
    GstPad* m_ghost = nullptr;
};

// Links a multipart demultiplexer's new `pad` to `sink` when `sink` is free
// and takes the pad's caps. A pad of another medium (a camera may send a
// text or JSON part before the first image or sound) has its data dropped
// instead, so its pushes do not fail the demultiplexer as not linked before
// the medium's pad comes. A link that fails although the caps fit logs
// "orvo handler: link pad failed!" at error level, attributed to `function`.
void linkDemuxPad(GstPad* pad, GstPad* sink, const char* function);

} // namespace orvo_controller
} // namespace kestrel
