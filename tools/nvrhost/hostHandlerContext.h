// The host's IHandlerContext: the handler logs through it, posts work to the
// host's thread pool and learns the data directory (model list and
// capability profiles). The handler owns and deletes it; it holds shares of
// the logger and the pool, so it stays usable as long as the handler keeps it.
// Threads: any member from any thread.
#pragma once

#include <memory>
#include <string>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/hostLogger.h"
#include "tools/nvrhost/hostThreadPool.h"

namespace kestrel {
namespace nvrhost {

class CHostHandlerContext final : public device_handler::IHandlerContext {
public:
    CHostHandlerContext(std::shared_ptr<CHostLogger> logger, std::shared_ptr<CHostThreadPool> pool,
                        std::string dataDirectory)
        : m_logger(std::move(logger)), m_pool(std::move(pool)), m_dataDirectory(std::move(dataDirectory)) {}

    void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void post(const device_handler::CFunction& function) override;
    device_handler::CString getDataDirectory() override { return device_handler::CString(m_dataDirectory); }

private:
    std::shared_ptr<CHostLogger> m_logger;
    std::shared_ptr<CHostThreadPool> m_pool;
    const std::string m_dataDirectory;
};

} // namespace nvrhost
} // namespace kestrel
