/*
 * Loads the plug-in library, checks its interface version, creates the handler with a host
 * context, and rejects a handler that serves no camera family. Afterwards it hands out the
 * configuration database (opened on first use), one shared record per device address, and device
 * contexts and controllers. m_mutex guards the database and the device map. The destructor and
 * requireFamilies tear down in the same order: shutdownHandler, then pool shutdown, then deleting
 * the handler.
 */
#include "tools/nvrhost/pluginHost.h"

#include "tools/nvrhost/hostDeviceContext.h"
#include "tools/nvrhost/hostError.h"
#include "tools/nvrhost/hostHandlerContext.h"

namespace kestrel {
namespace nvrhost {

namespace {

// {"1.0","2.0"} gives "1.0, 2.0"; an empty list gives "none".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "none" : text;
}

} // namespace

CPluginHost::CPluginHost(const SHostOptions& options, std::shared_ptr<CHostLogger> logger)
    : m_options(options), m_logger(std::move(logger)), m_library(options.pluginPath) {
    const SPluginInfo& info = m_library.info();
    m_logger->logf(kLogTrace, "host", "loaded %s: version %s, build %s (%s), interfaces %s", info.path.c_str(),
                   info.version.c_str(), info.buildId.c_str(), info.buildDate.c_str(),
                   joined(info.interfaceVersions).c_str());
    if (!m_library.offersInterface(kInterfaceVersion))
        throw CHostError("plug-in " + info.path + " does not offer interface version " + kInterfaceVersion +
                         " (it offers " + joined(info.interfaceVersions) + ")");

    std::shared_ptr<CHostLogger> poolLogger = m_logger;
    // The callback captures its own shared_ptr, so the logger lives as long as the pool keeps the
    // callback.
    m_pool = std::make_shared<CHostThreadPool>(
        kPostThreads, [poolLogger](const std::string& what) { poolLogger->log(kLogFailure, "host", what); });
    // The context stays in the unique_ptr until the handler accepts it, so a refusal frees it. The
    // pool is shut down before throwing because the destructor does not run for a constructor that
    // throws.
    auto context = std::make_unique<CHostHandlerContext>(m_logger, m_pool, m_options.dataDirectory);
    m_handler = m_library.createHandler(context.get(), kInterfaceMajor, kInterfaceMinor);
    if (!m_handler) {
        m_pool->shutdown();
        throw CHostError("plug-in " + info.path + " refused interface version " + kInterfaceVersion);
    }
    context.release();  // the handler owns it now
    // Runs last because it may throw; on failure it frees the handler itself.
    requireFamilies();
}

// A handler that serves no family cannot identify or drive any camera: the
// data folder is unusable. The handler's last failure says why.
void CPluginHost::requireFamilies() {
    if (!m_handler->getSupportedFamilies().empty()) return;
    const std::vector<std::string> failures = m_logger->recentHandlerFailures();
    std::string why = "no model list it can read in " + m_options.dataDirectory;
    if (!failures.empty()) {
        why = failures.back();
        // "function: text" as the handler logs it: the text says it.
        const std::size_t colon = why.find(": ");
        // "loadModels: no file" becomes "no file". The prefix is cut only when the first space
        // comes after ": ", so "cannot read: x" is kept whole.
        if (colon != std::string::npos && why.find(' ') > colon) why = why.substr(colon + 2);
    }
    m_handler->shutdownHandler();
    m_pool->shutdown();
    delete m_handler;
    m_handler = nullptr;
    throw CHostError("the handler serves no camera family: " + why);
}

CPluginHost::~CPluginHost() {
    m_handler->shutdownHandler();
    m_pool->shutdown();
    delete m_handler;
}

std::shared_ptr<CConfigDb> CPluginHost::openDatabase(CError& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tried only once: after a recorded error, every later call returns null with that same error.
    if (!m_db && !m_dbError) m_db = CConfigDb::Open(m_options.dbPath, m_dbError);
    error = m_dbError;
    return m_db;
}

std::shared_ptr<CConfigDb> CPluginHost::database() {
    CError error;
    std::shared_ptr<CConfigDb> db = openDatabase(error);
    if (!db) m_logger->log(kLogFailure, "host", "configuration database: " + error.getDetails().str());
    return db;
}

std::shared_ptr<CConfigDb> CPluginHost::requireDatabase() {
    CError error;
    if (std::shared_ptr<CConfigDb> db = openDatabase(error)) return db;
    throw CHostError("configuration database " + m_options.dbPath + ": " + error.getDetails().str());
}

std::shared_ptr<CHostDevice> CPluginHost::device(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] inserts an empty pointer on the first lookup, so one address always gets the same
    // record under the lock.
    std::shared_ptr<CHostDevice>& record = m_devices[address];
    if (!record) record = std::make_shared<CHostDevice>(address);
    return record;
}

std::unique_ptr<device_handler::IDeviceContext> CPluginHost::createDeviceContext(const std::string& address) {
    // database() may return null (its failure already logged), and the context is made anyway.
    return std::make_unique<CHostDeviceContext>(device(address), database(), m_logger);
}

std::unique_ptr<device_handler::IDeviceController> CPluginHost::createController(const std::string& address,
                                                                                 CError& error) {
    std::unique_ptr<device_handler::IDeviceContext> context = createDeviceContext(address);
    device_handler::COptional<CError> refused;
    device_handler::IDeviceController* controller =
        m_handler->createDeviceController(context.get(), address.c_str(), refused);
    if (!controller) {
        error = refused ? *refused : CError(2, 1, "the handler made no controller for " + address);
        return nullptr;  // the context was not taken: ours to delete
    }
    context.release();  // the controller owns it now
    error = CError::Success();
    return std::unique_ptr<device_handler::IDeviceController>(controller);
}

} // namespace nvrhost
} // namespace kestrel
