// The cameras of `nvrhost serve`, kept in the host's configuration database
// with their credentials (the device database of kRegistryDevice, key
// kCamerasKey: a JSON list of {"address", "user", "password"}), so that a
// server started again serves the cameras it had. Passwords stay here: the
// web API never answers them.
//
// Threads: any member from any thread. A camera removed goes when its last
// user lets it go.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/nvrhost/commandTable.h"
#include "tools/nvrhost/serveCamera.h"

namespace kestrel {
namespace nvrhost {

class CCameraRegistry {
public:
    static constexpr const char* kRegistryDevice = "nvrhost-serve";
    static constexpr const char* kCamerasKey = "cameras";

    // Throws CHostError when the database cannot be used.
    explicit CCameraRegistry(CCommandEnv& env);
    ~CCameraRegistry();

    // Adds the cameras the database keeps; the addresses that failed, with why.
    std::vector<std::string> load();
    // Adds (or replaces) a camera and keeps it; null with `error` set when no
    // controller could be made or the database refused the write.
    std::shared_ptr<CServeCamera> add(const SDeviceOptions& options, device_handler::CError& error);
    // False when no camera has that address.
    bool remove(const std::string& address);
    std::shared_ptr<CServeCamera> find(const std::string& address) const;
    std::vector<std::shared_ptr<CServeCamera>> list() const;

private:
    device_handler::CError save();

    CCommandEnv& m_env;
    std::shared_ptr<CConfigDb> m_db;
    mutable std::mutex m_mutex;  // guards the map and the database's list
    std::map<std::string, std::shared_ptr<CServeCamera>> m_cameras;
};

} // namespace nvrhost
} // namespace kestrel
