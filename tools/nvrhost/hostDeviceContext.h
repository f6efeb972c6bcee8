// The host's IDeviceContext, one per device controller (the controller owns
// and deletes it). It reads the device's credentials and family from the
// host's record of that address, makes configuration database proxies for
// the device database and the input databases, and logs through the host
// logger with the address as source.
//
// With no database (it could not be opened) the proxy factories return null,
// as the interface allows. Threads: any member from any thread.
#pragma once

#include <memory>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/configDb.h"
#include "tools/nvrhost/hostDevice.h"
#include "tools/nvrhost/hostLogger.h"

namespace kestrel {
namespace nvrhost {

class CHostDeviceContext final : public device_handler::IDeviceContext {
public:
    CHostDeviceContext(std::shared_ptr<CHostDevice> device, std::shared_ptr<CConfigDb> db,
                       std::shared_ptr<CHostLogger> logger)
        : m_device(std::move(device)), m_db(std::move(db)), m_logger(std::move(logger)) {}

    void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    device_handler::CAuthentication getAuthentication() override { return m_device->authentication(); }
    device_handler::CFamilyId getFamily() override { return m_device->family(); }
    device_handler::IConfigDbProxy* createDeviceDbProxy() override;
    // Null for an input class other than video or audio.
    device_handler::IConfigDbProxy* createInputDbProxy(device_handler::InputClass inputClass, int input) override;

private:
    device_handler::IConfigDbProxy* createProxy(const SKeySpace& space);

    std::shared_ptr<CHostDevice> m_device;
    std::shared_ptr<CConfigDb> m_db;
    std::shared_ptr<CHostLogger> m_logger;
};

} // namespace nvrhost
} // namespace kestrel
