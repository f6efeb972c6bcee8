// Loopback addresses for simulators that run side by side: every camera
// takes its own 127.x.y.z so that each may bind RTSP's port 554. Tests of
// one process, and processes run in parallel by CTest, get distinct
// addresses.
#pragma once

#include <string>

namespace kestrel {
namespace camsim {

// A loopback address no earlier call of this process returned (within a
// block of addresses per process derived from its id), outside 127.0.x.x
// where fixed test addresses live. Safe from any thread.
std::string nextLoopbackAddress();

// The address `index` of the block of process `pid`; what
// nextLoopbackAddress() hands out, exposed for tests.
std::string loopbackAddressFor(unsigned pid, unsigned index);

// "HOST:PORT" as a URL or a message writes it: an IPv6 host in brackets
// ("[::1]:554"), so that its colons are not read as the port's.
std::string hostAndPort(const std::string& host, unsigned port);

} // namespace camsim
} // namespace kestrel
