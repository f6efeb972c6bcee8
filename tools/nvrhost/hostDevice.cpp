/*
 * Accessors for one device's credentials and family, each taking the same mutex, so any thread may
 * call them.
 */
#include "tools/nvrhost/hostDevice.h"

namespace kestrel {
namespace nvrhost {

void CHostDevice::setAuthentication(const device_handler::CAuthentication& auth) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_auth = auth;
}

// Returns a copy, so the caller keeps no reference into guarded state once the lock is released.
device_handler::CAuthentication CHostDevice::authentication() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_auth;
}

void CHostDevice::setFamily(const device_handler::CFamilyId& family) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_family = family;
}

device_handler::CFamilyId CHostDevice::family() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_family;
}

} // namespace nvrhost
} // namespace kestrel
