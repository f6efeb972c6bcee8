/*
 * Holds the served cameras in a map by address, guarded by m_mutex, and writes the whole list back
 * to the configuration database after each add or remove. load() reads that list and adds each
 * entry through add(), so a stored camera is made and saved again the same way as one the web API
 * adds. Cameras the map lets go are destroyed after the mutex is released, never under it.
 */
#include "tools/nvrhost/cameraRegistry.h"

#include <nlohmann/json.hpp>

namespace kestrel {
namespace nvrhost {

using device_handler::CError;
using Json = nlohmann::json;

namespace {

SKeySpace registrySpace() { return SKeySpace::Device(CCameraRegistry::kRegistryDevice); }

} // namespace

CCameraRegistry::CCameraRegistry(CCommandEnv& env) : m_env(env), m_db(env.host().requireDatabase()) {}

CCameraRegistry::~CCameraRegistry() {
    // Swapped out under the lock, so the cameras are destroyed after the mutex is released.
    std::map<std::string, std::shared_ptr<CServeCamera>> cameras;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cameras.swap(m_cameras);
    }
}

std::vector<std::string> CCameraRegistry::load() {
    std::string text;
    // A failed read loads nothing and reports no failure.
    if (m_db->getString(registrySpace(), kCamerasKey, text))
        return {};
    const Json list = Json::parse(text, nullptr, false);
    if (!list.is_array())
        return {"the database's camera list is not a JSON list"};
    std::vector<std::string> failed;
    for (const Json& item : list) {
        // Entries without a text address are skipped without a report; a user or password that is
        // not text is left unset.
        if (!item.is_object() || !item.contains("address") || !item["address"].is_string())
            continue;
        SDeviceOptions options;
        options.address = item["address"].get<std::string>();
        if (item.contains("user") && item["user"].is_string())
            options.user = item["user"].get<std::string>();
        if (item.contains("password") && item["password"].is_string())
            options.password = item["password"].get<std::string>();
        CError error;
        if (!add(options, error))
            failed.push_back(options.address + ": " + error.getDetails().str());
    }
    return failed;
}

std::shared_ptr<CServeCamera> CCameraRegistry::add(const SDeviceOptions& options, CError& error) {
    auto camera = std::make_shared<CServeCamera>(m_env, options, error);
    if (error)
        return nullptr;
    // Holds a replaced camera until the lock is released, so it is not destroyed under it.
    std::shared_ptr<CServeCamera> replaced;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& slot = m_cameras[options.address];
        replaced = slot;
        slot = camera;
        // The write happens under the lock, so concurrent adds save their lists in the order they
        // changed the map.
        error = save();
    }
    return camera;
}

bool CCameraRegistry::remove(const std::string& address) {
    std::shared_ptr<CServeCamera> removed;
    // Declared after removed, the lock is released first, so the removed camera goes outside it.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_cameras.find(address);
    if (found == m_cameras.end())
        return false;
    removed = found->second;
    m_cameras.erase(found);
    save();
    return true;
}

std::shared_ptr<CServeCamera> CCameraRegistry::find(const std::string& address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_cameras.find(address);
    return found == m_cameras.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<CServeCamera>> CCameraRegistry::list() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<CServeCamera>> cameras;
    for (const auto& camera : m_cameras)
        cameras.push_back(camera.second);
    return cameras;
}

// With m_mutex held.
CError CCameraRegistry::save() {
    Json list = Json::array();
    for (const auto& camera : m_cameras) {
        const SDeviceOptions& options = camera.second->options();
        Json item{{"address", options.address}};
        if (options.user)
            item["user"] = *options.user;
        if (options.password)
            item["password"] = *options.password;
        list.push_back(item);
    }
    // The whole list replaces the stored text each time, with passwords stored as given.
    return m_db->setString(registrySpace(), kCamerasKey, list.dump());
}

} // namespace nvrhost
} // namespace kestrel
