/*
 * Loads a handler plug-in with dlopen, resolves its factory and version-list symbols, and copies
 * its informational strings into the plug-in info, all at construction. Afterwards createHandler
 * only forwards to the resolved factory and the destructor closes the handle. Construction either
 * ends with both required symbols resolved or throws after closing the handle.
 */
#include "tools/nvrhost/pluginLibrary.h"

#include <dlfcn.h>

#include <algorithm>

#include "tools/nvrhost/hostError.h"

namespace kestrel {
namespace nvrhost {

namespace {

const char* const kUnknown = "unknown";

// A "pointer to a constant string" symbol: dlsym gives the pointer's address.
std::string readStringSymbol(void* handle, const char* name) {
    const auto* slot = static_cast<const char* const*>(dlsym(handle, name));
    // A symbol that is absent and one whose pointer is null both read as "unknown".
    if (!slot || !*slot) return kUnknown;
    return *slot;
}

std::string dlerrorText() {
    const char* text = dlerror();
    return text ? text : "unknown dynamic loader error";
}

} // namespace

CPluginLibrary::CPluginLibrary(const std::string& path) {
    m_info.path = path;
    // Clears any pending loader error so that dlerrorText reports this dlopen's failure rather
    // than an earlier one.
    dlerror();
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here as a
    // CHostError. RTLD_LOCAL keeps the plug-in's symbols from resolving libraries loaded later.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle) throw CHostError("cannot load plug-in " + path + ": " + dlerrorText());

    m_create = reinterpret_cast<device_handler::CreateDeviceHandlerFn>(dlsym(m_handle, "CreateDeviceHandler"));
    // The array itself is the symbol: dlsym gives its first element's address.
    const auto* versions = static_cast<const char* const*>(dlsym(m_handle, "Handler_Interface_Versions"));
    std::string missing;
    if (!m_create) missing = "CreateDeviceHandler";
    // When both symbols are absent, the message names both of them joined by " and ".
    if (!versions) missing += std::string(missing.empty() ? "" : " and ") + "Handler_Interface_Versions";
    if (!missing.empty()) {
        // A destructor does not run for a constructor that throws, so the handle is closed here.
        dlclose(m_handle);
        throw CHostError("plug-in " + path + " does not export " + missing);
    }
    // Stops at the first null entry or after kMaxInterfaceVersions entries. An array whose first
    // entry is null leaves the list empty.
    for (std::size_t i = 0; i < kMaxInterfaceVersions && versions[i]; ++i)
        m_info.interfaceVersions.emplace_back(versions[i]);
    m_info.version = readStringSymbol(m_handle, "Handler_Version");
    m_info.buildDate = readStringSymbol(m_handle, "Handler_Build_Date");
    m_info.buildId = readStringSymbol(m_handle, "Handler_Build_Id");
}

CPluginLibrary::~CPluginLibrary() { dlclose(m_handle); }

// An exact, case-sensitive match against the versions read at load.
bool CPluginLibrary::offersInterface(const std::string& version) const {
    const auto& list = m_info.interfaceVersions;
    return std::find(list.begin(), list.end(), version) != list.end();
}

device_handler::IDeviceHandler* CPluginLibrary::createHandler(device_handler::IHandlerContext* context, int major,
                                                              int minor) const {
    return m_create(context, major, minor);
}

} // namespace nvrhost
} // namespace kestrel
