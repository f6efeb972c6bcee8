/*
 * Forwards handler-level logging, under the source "handler", and queued work to the host's pool.
 */
#include "tools/nvrhost/hostHandlerContext.h"

#include <cstdarg>

namespace kestrel {
namespace nvrhost {

void CHostHandlerContext::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_logger->logvFromHandler(level, "handler", format, args);
    va_end(args);
}

void CHostHandlerContext::post(const device_handler::CFunction& function) {
    // The lambda holds its own copy of the function, so it stays valid until the pool runs it.
    m_pool->post([function] { function(); });
}

} // namespace nvrhost
} // namespace kestrel
