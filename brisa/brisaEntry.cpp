// The plug-in's entry point and the version data the host reads before it
// creates a handler. These five names are the only symbols the plug-in
// exports (brisahandler.map).
#include <new>

#include "brisa/brisaHandler.h"

using kestrel::device_handler::IDeviceHandler;
using kestrel::device_handler::IHandlerContext;

namespace {
// The one interface version this plug-in implements.
const int kInterfaceMajor = 1;
const int kInterfaceMinor = 0;
} // namespace

extern "C" {

extern const char* const Handler_Version;
extern const char* const Handler_Interface_Versions[];
extern const char* const Handler_Build_Date;
extern const char* const Handler_Build_Id;
IDeviceHandler* CreateDeviceHandler(IHandlerContext* context, int major, int minor);

const char* const Handler_Version = "1.0.0/0";
// Ended by a null pointer.
const char* const Handler_Interface_Versions[] = {"1.0", nullptr};
// Seconds since 1970-01-01 UTC.
const char* const Handler_Build_Date = "1383737945";
const char* const Handler_Build_Id = "4.4.0.2001004";

// Called by the host after loading the plug-in. Returns a new handler that
// owns context when the interface version is 1.0; otherwise null, and the
// context stays with the caller. Nothing is thrown across the boundary.
IDeviceHandler* CreateDeviceHandler(IHandlerContext* context, int major, int minor) {
    if (major != kInterfaceMajor || minor != kInterfaceMinor) return nullptr;
    try {
        return new kestrel::brisa_handler::CBrisaHandler(context);
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
