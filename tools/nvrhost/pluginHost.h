// The host: loads a handler plug-in, checks that it offers interface version
// 1.0, creates its handler with a host context (logging, the thread pool for
// posted work, the data directory), and makes device contexts and
// controllers on request. Commands reach the plug-in only through this
// object and the host interface.
//
// Shutdown order (destructor): the handler's shutdownHandler(), then the
// pool drains the posted work, then the handler (and with it the handler
// context) is deleted, then the library handle is dropped. Controllers made
// through createController must be deleted before the host.
//
// Threads: the host is built and destroyed on one thread; handler(),
// database(), device() and createController() may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/configDb.h"
#include "tools/nvrhost/hostDevice.h"
#include "tools/nvrhost/hostLogger.h"
#include "tools/nvrhost/hostThreadPool.h"
#include "tools/nvrhost/pluginLibrary.h"

namespace kestrel {
namespace nvrhost {

struct SHostOptions {
    std::string pluginPath;
    std::string dataDirectory;  // without a trailing slash: the handler adds its own
    std::string dbPath;         // configuration database file, opened at first use
};

class CPluginHost {
public:
    static constexpr int kInterfaceMajor = 1;
    static constexpr int kInterfaceMinor = 0;
    static constexpr const char* kInterfaceVersion = "1.0";
    // Threads that run the handler's posted work.
    static constexpr std::size_t kPostThreads = 4;

    // Throws CHostError when the plug-in cannot be loaded, does not list
    // interface 1.0, refuses to create a handler for it, or makes one that
    // serves no camera family (its data folder holds no model list it can
    // read; the message is the handler's own word for why).
    CPluginHost(const SHostOptions& options, std::shared_ptr<CHostLogger> logger);
    ~CPluginHost();
    CPluginHost(const CPluginHost&) = delete;
    CPluginHost& operator=(const CPluginHost&) = delete;

    device_handler::IDeviceHandler& handler() { return *m_handler; }
    const SPluginInfo& pluginInfo() const { return m_library.info(); }
    CHostLogger& logger() { return *m_logger; }
    const SHostOptions& options() const { return m_options; }

    // The configuration database, opened at the first call; null (and the
    // reason logged) when it cannot be opened.
    std::shared_ptr<CConfigDb> database();
    // The same, for a command that cannot go on without it: throws
    // CHostError naming the file and why it cannot be used.
    std::shared_ptr<CConfigDb> requireDatabase();
    // The host's record of the device at `address`, created at first use.
    std::shared_ptr<CHostDevice> device(const std::string& address);
    // A new device context for `address`; the receiver owns it.
    std::unique_ptr<device_handler::IDeviceContext> createDeviceContext(const std::string& address);
    // Asks the handler for a controller of `address`, handing it a new device
    // context. Null with `error` set when the handler makes none.
    std::unique_ptr<device_handler::IDeviceController> createController(const std::string& address,
                                                                        device_handler::CError& error);

private:
    SHostOptions m_options;
    std::shared_ptr<CHostLogger> m_logger;
    CPluginLibrary m_library;
    std::shared_ptr<CHostThreadPool> m_pool;
    device_handler::IDeviceHandler* m_handler = nullptr;  // owned; deleted in the destructor

    void requireFamilies();
    // Opens the database once; null with the reason in `error` after a failure.
    std::shared_ptr<CConfigDb> openDatabase(device_handler::CError& error);

    std::mutex m_mutex;  // guards the database and the device records
    std::shared_ptr<CConfigDb> m_db;
    device_handler::CError m_dbError;  // why the database could not be opened
    std::map<std::string, std::shared_ptr<CHostDevice>> m_devices;
};

} // namespace nvrhost
} // namespace kestrel
