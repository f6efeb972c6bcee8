// A handler plug-in loaded the way a host loads it: dlopen, then the five
// exported symbols. CreateDeviceHandler and Handler_Interface_Versions are
// required; the version, build date and build id are informational and read
// as "unknown" when absent.
//
// The library is opened with RTLD_NODELETE: a plug-in that registers GLib
// types or starts GStreamer cannot be unmapped safely, so closing only drops
// the handle. Everything the plug-in created must be deleted before this
// object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace nvrhost {

struct SPluginInfo {
    std::string path;
    std::string version;    // Handler_Version
    std::string buildDate;  // Handler_Build_Date
    std::string buildId;    // Handler_Build_Id
    std::vector<std::string> interfaceVersions;  // Handler_Interface_Versions
};

class CPluginLibrary {
public:
    // Longest Handler_Interface_Versions list read; guards against an array
    // without its null terminator.
    static constexpr std::size_t kMaxInterfaceVersions = 64;

    // Loads the plug-in; throws CHostError naming the file and the reason.
    explicit CPluginLibrary(const std::string& path);
    ~CPluginLibrary();
    CPluginLibrary(const CPluginLibrary&) = delete;
    CPluginLibrary& operator=(const CPluginLibrary&) = delete;

    const SPluginInfo& info() const { return m_info; }
    bool offersInterface(const std::string& version) const;
    // CreateDeviceHandler(context, major, minor): the handler, or null when
    // the plug-in refuses (the context then stays the caller's).
    device_handler::IDeviceHandler* createHandler(device_handler::IHandlerContext* context, int major,
                                                  int minor) const;

private:
    void* m_handle = nullptr;
    device_handler::CreateDeviceHandlerFn m_create = nullptr;
    SPluginInfo m_info;
};

} // namespace nvrhost
} // namespace kestrel
