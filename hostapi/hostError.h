// Host result, callback and asynchronous-operation types.
//
// CError carries a host return code, an origin and a detail text; code 1 is
// success. Codes: 2 general failure, 3 not supported, 4 cancelled, 5 timed
// out, 6 unparsable answer, 7 device unreachable or failed, 8 refused by
// state, 9 busy, 10 credentials rejected, 11 no credentials, 12 bad parameter,
// 13 type error, 14 conflict, 15 out of range, 16 access denied, 17 no slots.
// Origins: 0 unknown, 1 host, 2 transport, 3 handler, 4 device.
// CError::Errno(e) gives code 2, origin 0 and the text "errno E: <strerror>".
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>

#include "hostapi/hostString.h"

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

using RtnCode = int;
using Origin = int;

class CError {
public:
    CError() = default;  // success
    CError(RtnCode code, Origin origin, const CString& details)
        : m_code(code), m_origin(origin), m_details(details) {}
    CError(RtnCode code, Origin origin, const char* details)
        : m_code(code), m_origin(origin), m_details(details) {}
    CError(RtnCode code, Origin origin, const std::string& details)
        : m_code(code), m_origin(origin), m_details(details) {}

    static CError Success() { return CError(); }
    static CError Errno(int err);

    RtnCode getCode() const { return m_code; }
    Origin getOrigin() const { return m_origin; }
    const CString& getDetails() const { return m_details; }
    bool isSuccess() const { return m_code == 1; }
    // True when the value carries a failure.
    explicit operator bool() const { return m_code != 1; }

    bool operator==(const CError& o) const {
        return m_code == o.m_code && m_origin == o.m_origin && m_details == o.m_details;
    }
    bool operator!=(const CError& o) const { return !(*this == o); }

private:
    RtnCode m_code = 1;
    Origin m_origin = 0;
    CString m_details;
};

std::ostream& operator<<(std::ostream& os, const CError& e);

// Completion callback of an asynchronous host operation.
class CCallback {
public:
    CCallback() = default;
    template <class F, class = std::enable_if_t<!std::is_same<std::decay_t<F>, CCallback>::value>,
              class = decltype(std::declval<F&>()(std::declval<const CError&>()))>
    CCallback(F f) : m_fn(std::move(f)) {}
    bool isSet() const { return static_cast<bool>(m_fn); }
    void operator()(const CError& e) const { if (m_fn) m_fn(e); }
private:
    std::function<void(const CError&)> m_fn;
};

// Delivers an outcome; an empty callback ignores it.
inline void Call(const CCallback& cb, const CError& e) { cb(e); }

// A function without arguments, run by the host (IHandlerContext::post).
class CFunction {
public:
    CFunction() = default;
    template <class F, class = std::enable_if_t<!std::is_same<std::decay_t<F>, CFunction>::value>,
              class = decltype(std::declval<F&>()())>
    CFunction(F f) : m_fn(std::move(f)) {}
    bool isSet() const { return static_cast<bool>(m_fn); }
    void operator()() const { if (m_fn) m_fn(); }
private:
    std::function<void()> m_fn;
};

// Handle of an operation in flight. A cancelable one calls its cancel
// function; cancelling may be asked any number of times and from any thread,
// the implementation decides whether a second request has any effect.
class CAsyncOp {
public:
    static CAsyncOp Noncancelable() { return CAsyncOp(); }
    explicit CAsyncOp(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    bool isCancelable() const { return static_cast<bool>(m_cancel); }
    void cancel() const { if (m_cancel) m_cancel(); }
private:
    CAsyncOp() = default;
    std::function<void()> m_cancel;
};

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
