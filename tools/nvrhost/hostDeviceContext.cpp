/*
 * Implements the device context's logging and configuration proxy factories, each keyed by the
 * device's address.
 */
#include "tools/nvrhost/hostDeviceContext.h"

#include <cstdarg>

namespace kestrel {
namespace nvrhost {

void CHostDeviceContext::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Handler messages go to the host logger with the device address as their source.
    m_logger->logvFromHandler(level, m_device->address(), format, args);
    va_end(args);
}

device_handler::IConfigDbProxy* CHostDeviceContext::createDeviceDbProxy() {
    return createProxy(SKeySpace::Device(m_device->address()));
}

device_handler::IConfigDbProxy* CHostDeviceContext::createInputDbProxy(device_handler::InputClass inputClass,
                                                                        int input) {
    // Other input classes have no key space, so this is logged as a failure and null is returned.
    if (inputClass != device_handler::InputClass_Video && inputClass != device_handler::InputClass_Audio) {
        m_logger->logf(kLogFailure, m_device->address(), "no input database for input class %d",
                       static_cast<int>(inputClass));
        return nullptr;
    }
    return createProxy(SKeySpace::Input(m_device->address(), inputClass, input));
}

device_handler::IConfigDbProxy* CHostDeviceContext::createProxy(const SKeySpace& space) {
    // With no database, each request is logged and null is returned, so the handler gets no proxy.
    if (!m_db) {
        m_logger->log(kLogFailure, m_device->address(), "no configuration database for " + space.describe());
        return nullptr;
    }
    return m_db->createProxy(space);
}

} // namespace nvrhost
} // namespace kestrel
