// CSharedEventInput: one alarm input of a device read by several host
// streams (`nvrhost events --subscribers N`) on one pipeline. The plug-in's
// event stream of the input is asked for once; a tee after its pad carries
// it to every reader, through the base library's tee stream manager: each
// reader gets a stream controller of its own (a branch of the tee with its
// own queue and a branch of the pipeline's bus), which its stream driver
// steps and reads as it would a stream of its own. The shared pipeline sits
// at the lowest state a reader asks for, and its source pings at the
// shortest period a reader asks for.
//
// When the shared pipeline failed (its source stalled, an error), the next
// reader to ask gets a new one, built from a new request to the device; the
// readers of the failed one saw the error on their buses and come back the
// same way. The plug-in's stream controller of a spent pipeline is deleted
// once its last reader has gone.
//
// Threads: subscribe() may be called from any thread (the drivers' own);
// one mutex serialises it. The object must outlive the readers' streams.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace handler_impl {
class CTeeStreamManager;
}
namespace nvrhost {

class CSharedEventInput {
public:
    explicit CSharedEventInput(int input);
    ~CSharedEventInput();
    CSharedEventInput(const CSharedEventInput&) = delete;
    CSharedEventInput& operator=(const CSharedEventInput&) = delete;

    // For CStreamDriver::SOptions::request: a new reader of the input in
    // `stream`, reported once through `cb` before it returns. A refusal of
    // the device's event stream is the reader's.
    device_handler::CAsyncOp subscribe(device_handler::IDeviceController& controller,
                                       device_handler::IStreamController*& stream,
                                       const device_handler::CCallback& cb);
    // How many shared pipelines were built so far.
    int built() const;

private:
    struct SShared;
    // With m_mutex held: the pipeline of the moment, built when there is
    // none or it failed; null with `error` set when the device refused.
    SShared* current(device_handler::IDeviceController& controller, device_handler::CError& error);
    // With m_mutex held: lets go of the spent pipelines nobody reads.
    void releaseSpent();

    const int m_input;
    mutable std::mutex m_mutex;
    std::unique_ptr<SShared> m_current;
    std::vector<std::unique_ptr<SShared>> m_spent;
    int m_built = 0;
};

} // namespace nvrhost
} // namespace kestrel
