/*
 * Builds injectable faults, parses and routes them from command-line text, and keeps a locked
 * table of them keyed by request target. Each SFault factory sets one kind and its parameter.
 * parseFaultSpec turns "TARGET=FAULT" text into a target and a fault through faultOf, and
 * routeFault decides whether the CGI server, the RTSP server or both get it. At request time, take
 * looks up the request from the most specific target down to "*" under one lock. It counts each
 * match against the fault's remaining uses and drops the entry when they run out.
 */
#include "tools/camsim/faultPlan.h"

#include <algorithm>
#include <cctype>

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
    // Reuses the Delay kind with kHoldLimit as its delay, so a hold that is never released still
    // ends after sixty seconds.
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

SFault SFault::frozenAfter(std::chrono::milliseconds after) {
    // Built on delayed to set the time, then the kind is changed; Freeze and Close read delay as
    // the time spent playing.
    SFault fault = delayed(after);
    fault.kind = EKind::Freeze;
    return fault;
}

SFault SFault::closedAfter(std::chrono::milliseconds after) {
    SFault fault = delayed(after);
    fault.kind = EKind::Close;
    return fault;
}

SFault SFault::blackholed() {
    SFault fault;
    fault.kind = EKind::Blackhole;
    return fault;
}

namespace {

constexpr unsigned kMinStatus = 100;
constexpr unsigned kMaxStatus = 599;
// The statuses an RTSP server answers a request it refuses with.
constexpr unsigned kMinRtspStatus = 400;
// Longest hold a command line may ask for (ten minutes).
constexpr unsigned long kMaxDelayMs = 600000;

bool allDigits(const std::string& text) {
    // At most nine digits, so the value always fits an unsigned long and the stoul calls below
    // cannot throw. Empty text, signs and spaces are refused.
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The milliseconds of "PREFIX:MS" for a `word` starting with `prefix`
// ("delay:"); nothing for another word or a time out of range.
std::optional<std::chrono::milliseconds> timeAfter(const std::string& word, const std::string& prefix) {
    if (word.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const std::string ms = word.substr(prefix.size());
    // Example: "delay:1500" gives 1500 ms, while "delay:600001" and "delay:" give nothing.
    if (!allDigits(ms) || std::stoul(ms) > kMaxDelayMs) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::stoul(ms));
}

std::optional<SFault> faultOf(const std::string& word) {
    if (word == "drop") {
        return SFault::dropped();
    }
    if (word == "truncate") {
        return SFault::cutShort();
    }
    if (word == "malformed") {
        return SFault::malformed();
    }
    if (word == "blackhole") {
        return SFault::blackholed();
    }
    const std::pair<const char*, SFault (*)(std::chrono::milliseconds)> timed[] = {
        {"delay:", &SFault::delayed}, {"freeze:", &SFault::frozenAfter}, {"close:", &SFault::closedAfter}};
    for (const auto& [prefix, make] : timed) {
        // A word with a known timed prefix is settled here, so "delay:x" gives nothing instead of
        // being tried as a status.
        if (word.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) {
            const auto after = timeAfter(word, prefix);
            return after ? std::optional<SFault>(make(*after)) : std::nullopt;
        }
    }
    if (allDigits(word)) {
        const unsigned long status = std::stoul(word);
        // Example: "404" gives a Status fault; "99" and "600" give nothing.
        if (status >= kMinStatus && status <= kMaxStatus) {
            return SFault::withStatus(static_cast<unsigned>(status));
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::pair<std::string, SFault>> parseFaultSpec(const std::string& text, std::string& error) {
    // "x=" leaves empty fault text and "=404" an empty target, and both end in the error below;
    // text with no '=' fails both parts.
    const std::size_t equals = text.rfind('=');
    std::string target = equals == std::string::npos ? std::string() : text.substr(0, equals);
    const std::optional<SFault> fault = equals == std::string::npos ? std::nullopt : faultOf(text.substr(equals + 1));
    if (target.empty() || !fault) {
        error = "'" + text + "': expected PATH=FAULT, FAULT one of STATUS (100 to 599), delay:MS (at most " +
                std::to_string(kMaxDelayMs) + "), drop, truncate, malformed, freeze:MS, close:MS, blackhole";
        return std::nullopt;
    }
    // target is non-empty here, so target[0] is readable; "cgi-bin/get=404" becomes
    // "/cgi-bin/get".
    if (target != "*" && target[0] != '/') {
        target.insert(0, "/");
    }
    return std::make_pair(target, *fault);
}

namespace {

bool isRtspOnly(SFault::EKind kind) {
    return kind == SFault::EKind::Freeze || kind == SFault::EKind::Close || kind == SFault::EKind::Blackhole;
}

bool isRtspStatus(const SFault& fault) {
    return fault.kind == SFault::EKind::Status && fault.status >= kMinRtspStatus && fault.status <= kMaxStatus;
}

} // namespace

std::optional<SFaultRoute> routeFault(const std::string& target, const SFault& fault,
                                      const std::vector<std::string>& rtspPaths, std::string& error) {
    SFaultRoute route;
    if (target == "*") {
        // Example: "*=404" goes to the CGI only, "*=delay:500" to both servers and "*=blackhole"
        // to RTSP only.
        route.rtsp = isRtspOnly(fault.kind) || fault.kind == SFault::EKind::Delay;
        route.cgi = !isRtspOnly(fault.kind);
        return route;
    }
    // A path not among rtspPaths is a CGI path, which takes every kind except the RTSP-only ones.
    if (std::find(rtspPaths.begin(), rtspPaths.end(), target) == rtspPaths.end()) {
        if (isRtspOnly(fault.kind)) {
            error = "'" + target + "': freeze, close and blackhole are for RTSP paths or *";
            return std::nullopt;
        }
        route.cgi = true;
        return route;
    }
    // On an RTSP path, "/stream1=200" and "/stream1=drop" are refused, while "/stream1=454" is
    // routed.
    if (!isRtspOnly(fault.kind) && fault.kind != SFault::EKind::Delay && !isRtspStatus(fault)) {
        error = "'" + target + "': an RTSP path takes a status of 400 to 599, delay, freeze, close or blackhole";
        return std::nullopt;
    }
    route.rtsp = true;
    return route;
}

bool faultTargetMatches(const std::string& target, const std::string& path, const std::string& query) {
    // Example: for path "/cgi-bin/get" and query "a", the targets "*", "/cgi-bin/get" and
    // "/cgi-bin/get?a" match. With an empty query, the path-and-query form is "/cgi-bin/get?".
    return target == "*" || target == path || target == path + "?" + query;
}

void CFaultPlan::add(const std::string& target, SFault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Assignment replaces an earlier fault for the same target outright, resetting its remaining
    // count as well.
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
    // The whole lookup runs under one lock, so a concurrent add or remove cannot land between the
    // three tries. Only the first target that has a fault is counted.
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
    // Copied before the count is decremented, so the returned fault carries the count as it stood.
    SFault fault = it->second;
    // A count of -1 never reaches zero, so that fault stays for every request. A positive count is
    // spent one per take and the entry is erased at zero, so once() serves exactly one request.
    if (it->second.times > 0 && --it->second.times == 0) {
        m_faults.erase(it);
    }
    return fault;
}

} // namespace camsim
} // namespace kestrel
