/*
 * Forwards each call to the shared database with this proxy's key space, turning handler strings
 * into std::string on the way in and back.
 */
#include "tools/nvrhost/configDbProxy.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CString;

bool CConfigDbProxy::hasKey(const CString& key) { return m_db->hasKey(m_space, key.str()); }

CError CConfigDbProxy::getString(const CString& key, CString& value) {
    std::string text;
    CError error = m_db->getString(m_space, key.str(), text);
    // On failure, such as a missing key, `value` keeps what it held.
    if (!error) value = CString(std::move(text));
    return error;
}

CError CConfigDbProxy::setString(const CString& key, const CString& value) {
    return m_db->setString(m_space, key.str(), value.str());
}

CError CConfigDbProxy::getScalarChar(const CString& key, char& value) {
    return m_db->getScalarChar(m_space, key.str(), value);
}

CError CConfigDbProxy::setScalarChar(const CString& key, char value) {
    return m_db->setScalarChar(m_space, key.str(), value);
}

} // namespace nvrhost
} // namespace kestrel
