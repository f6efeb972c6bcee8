#include "tools/nvrhost/alarmWatch.h"

namespace kestrel {
namespace nvrhost {

namespace {

// One reader per input; reader N reads input N.
std::vector<SEventReader> numbered(int count) {
    std::vector<SEventReader> readers;
    for (int input = 0; input < count; ++input)
        readers.push_back(SEventReader{input, std::nullopt});
    return readers;
}

} // namespace

CAlarmWatch::CAlarmWatch(device_handler::IDeviceController& controller, const std::string& address, int inputs)
    : m_printer(m_discard, address, numbered(inputs), false) {
    for (int input = 0; input < inputs; ++input) {
        CStreamDriver::SOptions options;
        options.request = [input](device_handler::IDeviceController& device,
                                  device_handler::IStreamController*& stream, const device_handler::CCallback& cb) {
            return device.createEventStream(stream, input, cb);
        };
        options.prepare = [this, input](device_handler::IStreamController& stream) {
            m_printer.streamStarted(static_cast<std::size_t>(input));
            // A ping carries the state: the page knows it within a ping of
            // the stream's start, not only at the first change.
            device_handler::COptional<device_handler::CTimeDiff> period(
                device_handler::CTimeDiff::Seconds(kPingSeconds));
            stream.setPingPeriod(period, device_handler::CCallback([](const device_handler::CError&) {}));
        };
        options.onMessage = [this, input](GstMessage* message) { m_printer.sourceSaid(static_cast<std::size_t>(input), message); };
        options.sink = [this, input] { return m_printer.makeSink(static_cast<std::size_t>(input)); };
        m_drivers.push_back(std::make_unique<CStreamDriver>(controller, options));
        m_drivers.back()->start();
    }
}

CAlarmWatch::~CAlarmWatch() {
    for (auto& driver : m_drivers)
        driver->requestStop();
    m_drivers.clear();
}

} // namespace nvrhost
} // namespace kestrel
