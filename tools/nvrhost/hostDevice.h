// What the host knows of one device, keyed by its address: the credentials
// the user gave (set by the host tool, read by the handler through every
// device context of that address) and the device's family.
//
// Threads: every member may be called from any thread.
#pragma once

#include <mutex>
#include <string>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace nvrhost {

class CHostDevice {
public:
    explicit CHostDevice(std::string address) : m_address(std::move(address)) {}

    const std::string& address() const { return m_address; }

    void setAuthentication(const device_handler::CAuthentication& auth);
    device_handler::CAuthentication authentication() const;
    void setFamily(const device_handler::CFamilyId& family);
    device_handler::CFamilyId family() const;

private:
    const std::string m_address;
    mutable std::mutex m_mutex;  // guards the fields below
    device_handler::CAuthentication m_auth;
    device_handler::CFamilyId m_family;
};

} // namespace nvrhost
} // namespace kestrel
