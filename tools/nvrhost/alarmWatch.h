// The alarm inputs of one camera on the web page: an event stream per
// input (createEventStream, each on a stream driver that asks again with
// its back-off), whose state changes and pings are kept as they arrive, so
// that the page reads each input's state and whether its source follows
// the camera at any time.
//
// Threads: any member from any thread; the destructor stops the streams
// (it may block for their teardown).
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/eventPrinter.h"
#include "tools/nvrhost/streamDriver.h"

namespace kestrel {
namespace nvrhost {

class CAlarmWatch {
public:
    // Each stream pings this often, with the input's state.
    static constexpr int kPingSeconds = 1;

    // Starts following `inputs` (numbered from 0) of the camera at
    // `address`; `controller` must outlive the watch.
    CAlarmWatch(device_handler::IDeviceController& controller, const std::string& address, int inputs);
    ~CAlarmWatch();
    CAlarmWatch(const CAlarmWatch&) = delete;
    CAlarmWatch& operator=(const CAlarmWatch&) = delete;

    std::vector<SEventInputStats> inputs() const { return m_printer.stats(); }

private:
    // The lines of the event printer go nowhere: the page reads the state.
    std::ostream m_discard{nullptr};
    CEventPrinter m_printer;
    std::vector<std::unique_ptr<CStreamDriver>> m_drivers;
};

} // namespace nvrhost
} // namespace kestrel
