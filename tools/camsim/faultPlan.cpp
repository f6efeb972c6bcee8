#include "tools/camsim/faultPlan.h"

namespace kestrel {
namespace camsim {

SFault SFault::withStatus(unsigned status) {
    SFault fault;
    fault.kind = EKind::Status;
    fault.status = status;
    return fault;
}

SFault SFault::delayed(std::chrono::milliseconds delay) {
    SFault fault;
    fault.kind = EKind::Delay;
    fault.delay = delay;
    return fault;
}

SFault SFault::heldUntilReleased() {
    SFault fault = delayed(kHoldLimit);
    fault.untilReleased = true;
    return fault;
}

SFault SFault::withBody(std::string body) {
    SFault fault;
    fault.kind = EKind::Body;
    fault.body = std::move(body);
    return fault;
}

SFault SFault::tooShort() {
    return withBody("\"ok\",\"\",\n");
}

SFault SFault::malformed() {
    return withBody("<html><body>Internal error</body></html>\n");
}

SFault SFault::dropped() {
    SFault fault;
    fault.kind = EKind::Drop;
    return fault;
}

SFault SFault::withContentType(std::string contentType, bool xmlBody) {
    SFault fault;
    fault.kind = EKind::ContentType;
    fault.contentType = std::move(contentType);
    fault.xmlBody = xmlBody;
    return fault;
}

SFault SFault::bigBody(std::size_t bytes, bool withoutLength) {
    SFault fault;
    fault.kind = EKind::BigBody;
    fault.bodyBytes = bytes;
    fault.withoutLength = withoutLength;
    return fault;
}

SFault SFault::trickled(std::chrono::milliseconds interval) {
    SFault fault;
    fault.kind = EKind::Trickle;
    fault.interval = interval;
    return fault;
}

SFault SFault::cutShort() {
    SFault fault;
    fault.kind = EKind::CutShort;
    return fault;
}

void CFaultPlan::add(const std::string& target, SFault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[target] = std::move(fault);
}

void CFaultPlan::remove(const std::string& target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.erase(target);
}

void CFaultPlan::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::optional<SFault> CFaultPlan::take(const std::string& path, const std::string& query) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& target : {path + "?" + query, path, std::string("*")}) {
        if (auto fault = takeFor(target)) {
            return fault;
        }
    }
    return std::nullopt;
}

std::optional<SFault> CFaultPlan::takeFor(const std::string& target) {
    auto it = m_faults.find(target);
    if (it == m_faults.end()) {
        return std::nullopt;
    }
    SFault fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) {
        m_faults.erase(it);
    }
    return fault;
}

} // namespace camsim
} // namespace kestrel
