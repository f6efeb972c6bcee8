// Host identity and time types.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "hostapi/hostString.h"

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

// Empty tags that make CFamilyId and CSerialId distinct types, so one cannot be passed where the
// other is wanted.
struct CFamily {};
struct CSerial {};

// A fixed-capacity identifier: a length, then up to N characters with no
// terminator when full. Longer input is cut to N characters.
template <class Tag, unsigned N>
class CIdString {
public:
    // Zero-filled, so the bytes past the length are zero.
    CIdString() { std::memset(m_data, 0, N); }
    CIdString(const char* text, std::size_t len) {
        std::memset(m_data, 0, N);
        // A CFamilyId built from 20 characters keeps the first 16, with length 16.
        m_length = static_cast<std::uint32_t>(len < N ? len : N);
        if (text) std::memcpy(m_data, text, m_length);
    }
    explicit CIdString(const std::string& text) : CIdString(text.data(), text.size()) {}
    std::uint32_t length() const { return m_length; }
    // A full value has no terminator, so data() is not a C string; read it with length() or str().
    const char* data() const { return m_data; }
    std::string str() const { return std::string(m_data, m_length); }
    static constexpr unsigned capacity() { return N; }
    // Comparison goes through str(), so only the first length() bytes count.
    bool operator==(const CIdString& o) const { return str() == o.str(); }
    bool operator!=(const CIdString& o) const { return !(*this == o); }
    bool operator<(const CIdString& o) const { return str() < o.str(); }
private:
    std::uint32_t m_length = 0;
    char m_data[N];
};

using CFamilyId = CIdString<CFamily, 16u>;
using CSerialId = CIdString<CSerial, 32u>;

class CDeviceId {
public:
    CDeviceId() = default;
    CDeviceId(const CFamilyId& family, const CSerialId& serial) : m_family(family), m_serial(serial) {}
    const CFamilyId& getFamily() const { return m_family; }
    const CSerialId& getSerial() const { return m_serial; }
private:
    // A default CDeviceId holds two empty identifiers.
    CFamilyId m_family;
    CSerialId m_serial;
};

class COemInfo {
public:
    COemInfo() = default;
    COemInfo(const CString& id, const CString& name) : m_id(id), m_name(name) {}
    const CString& getId() const { return m_id; }
    const CString& getName() const { return m_name; }
private:
    CString m_id;
    CString m_name;
};

enum DeviceClass : int { DeviceClass_Camera = 0, DeviceClass_Encoder = 1 };

class CModelInfo {
public:
    CModelInfo() = default;
    CModelInfo(const COemInfo& oem, const CString& modelNum, DeviceClass deviceClass)
        : m_oem(oem), m_modelNum(modelNum), m_class(deviceClass) {}
    const COemInfo& getOem() const { return m_oem; }
    const CString& getModelNum() const { return m_modelNum; }
    DeviceClass getDeviceClass() const { return m_class; }
private:
    COemInfo m_oem;
    CString m_modelNum;
    // A default model is of the camera class.
    DeviceClass m_class = DeviceClass_Camera;
};

// User credentials. A default-constructed value is "not set"; a value built
// from a user name and password is set even when both are empty.
class CAuthentication {
public:
    CAuthentication() = default;
    CAuthentication(const CString& user, const CString& password)
        : m_set(true), m_user(user), m_password(password) {}
    bool isSet() const { return m_set; }
    const CString& getUsername() const { return m_user; }
    const CString& getPassword() const { return m_password; }
private:
    bool m_set = false;
    CString m_user;
    CString m_password;
};

// A span of time in seconds.
class CTimeDiff {
public:
    CTimeDiff() = default;
    static CTimeDiff Seconds(double s) { CTimeDiff d; d.m_secs = s; return d; }
    // Milliseconds(1500) gives a span of 1.5 seconds.
    static CTimeDiff Milliseconds(double ms) { return Seconds(ms / 1000.0); }
    double getSecs() const { return m_secs; }
    bool operator<(const CTimeDiff& o) const { return m_secs < o.m_secs; }
    bool operator>(const CTimeDiff& o) const { return m_secs > o.m_secs; }
    bool operator<=(const CTimeDiff& o) const { return m_secs <= o.m_secs; }
    bool operator>=(const CTimeDiff& o) const { return m_secs >= o.m_secs; }
    // Equality is exact on the double, so spans reached by different arithmetic can compare
    // unequal.
    bool operator==(const CTimeDiff& o) const { return m_secs == o.m_secs; }
    bool operator!=(const CTimeDiff& o) const { return m_secs != o.m_secs; }
private:
    double m_secs = 0.0;
};

// A point in time, seconds since 1970-01-01 UTC.
class CTime {
public:
    CTime() = default;
    explicit CTime(double secsSinceEpoch) : m_secs(secsSinceEpoch) {}
    static CTime Now();
    double getSecs() const { return m_secs; }
    // CTime(10.5) - CTime(10.0) gives a span of 0.5 seconds; the span is negative when the right
    // side is later.
    CTimeDiff operator-(const CTime& o) const { return CTimeDiff::Seconds(m_secs - o.m_secs); }
private:
    double m_secs = 0.0;
};

// One device found by discovery.
class CDiscovered {
public:
    CDiscovered() = default;
    CDiscovered(const CString& address, const CDeviceId& id) : m_address(address), m_id(id) {}
    const CString& getAddress() const { return m_address; }
    const CDeviceId& getId() const { return m_id; }
private:
    CString m_address;
    CDeviceId m_id;
};

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
