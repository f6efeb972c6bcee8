// The host's IConfigDbProxy: one key space of the configuration database,
// handed to a handler and deleted by it. Each proxy holds a share of the
// database, so it stays usable after the device context that made it is
// gone. Safe to use from any thread.
#pragma once

#include <memory>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/configDb.h"

namespace kestrel {
namespace nvrhost {

class CConfigDbProxy final : public device_handler::IConfigDbProxy {
public:
    CConfigDbProxy(std::shared_ptr<CConfigDb> db, SKeySpace space) : m_db(std::move(db)), m_space(std::move(space)) {}

    const SKeySpace& space() const { return m_space; }

    bool hasKey(const device_handler::CString& key) override;
    CError getString(const device_handler::CString& key, device_handler::CString& value) override;
    CError setString(const device_handler::CString& key, const device_handler::CString& value) override;
    CError getScalarChar(const device_handler::CString& key, char& value) override;
    CError setScalarChar(const device_handler::CString& key, char value) override;

private:
    std::shared_ptr<CConfigDb> m_db;
    SKeySpace m_space;
};

} // namespace nvrhost
} // namespace kestrel
