#include "tools/camsim/loopbackAddress.h"

#include <unistd.h>

#include <atomic>

namespace kestrel {
namespace camsim {

namespace {

// 127.X.Y.Z with X from 1 to 254, Y from 0 to 255 and Z from 1 to 254: no
// network or broadcast-looking last byte, and none of 127.0.x.x.
constexpr unsigned kHighCount = 254;
constexpr unsigned kMiddleCount = 256;
constexpr unsigned kLowCount = 254;
constexpr unsigned kAddressCount = kHighCount * kMiddleCount * kLowCount;
// Addresses per process before they repeat; a test process starts a few.
constexpr unsigned kBlockSize = 64;
constexpr unsigned kBlockCount = kAddressCount / kBlockSize;

std::atomic<unsigned> g_nextIndex{0};

} // namespace

std::string hostAndPort(const std::string& host, unsigned port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string loopbackAddressFor(unsigned pid, unsigned index) {
    unsigned offset = (pid % kBlockCount) * kBlockSize + index % kBlockSize;
    unsigned low = 1 + offset % kLowCount;
    unsigned rest = offset / kLowCount;
    unsigned middle = rest % kMiddleCount;
    unsigned high = 1 + rest / kMiddleCount;
    return "127." + std::to_string(high) + "." + std::to_string(middle) + "." + std::to_string(low);
}

std::string nextLoopbackAddress() {
    return loopbackAddressFor(static_cast<unsigned>(getpid()), g_nextIndex.fetch_add(1));
}

} // namespace camsim
} // namespace kestrel
