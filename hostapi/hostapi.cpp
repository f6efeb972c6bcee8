// Out-of-line parts of the host interface stand-in.
#include "hostapi/handlerapi.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

std::ostream& operator<<(std::ostream& os, const CString& s) { return os << s.str(); }

// Prints as (code, origin, "details"), with the details in quotes and not escaped.
std::ostream& operator<<(std::ostream& os, const CError& e) {
    return os << "(" << e.getCode() << ", " << e.getOrigin() << ", \"" << e.getDetails() << "\")";
}

CError CError::Errno(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may not be `buf`.
    const char* text = strerror_r(err, buf, sizeof buf);
    char msg[320];
    // The message reads "errno N: text" and is cut to fit 320 bytes; the error is built with code
    // 2 and origin 0.
    std::snprintf(msg, sizeof msg, "errno %d: %s", err, text);
    return CError(2, 0, msg);
}

namespace {

// The first few element pointers live in the object itself: most vectors
// crossing the boundary (a property's parameters, a response's values) hold
// one to three elements, and then cost one allocation instead of two.
class CRawVector final : public IRawVector {
public:
    // The reserve is only a size hint; up to 4 pointers fit without a heap allocation.
    explicit CRawVector(std::size_t reserve) { m_items.reserve(reserve); }
    std::size_t size() const override { return m_items.size(); }
    // at() throws std::out_of_range for an index past the end, in get and take alike.
    void* get(std::size_t index) const override { return m_items.at(index); }
    void append(void* element) override { m_items.push_back(element); }
    void* take(std::size_t index) override {
        void* p = m_items.at(index);
        // Later pointers shift down one, so every index above the taken one drops by one.
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
        return p;
    }
private:
    boost::container::small_vector<void*, 4> m_items;
};

class CRawOptional final : public IRawOptional {
public:
    explicit CRawOptional(std::size_t size)
        : m_storage(static_cast<unsigned char*>(::operator new(size ? size : 1, std::align_val_t(alignof(std::max_align_t))))) {}
    // Freed with the alignment it was allocated with, as the aligned operator delete requires; no
    // object in the storage is destroyed here.
    ~CRawOptional() override { ::operator delete(m_storage, std::align_val_t(alignof(std::max_align_t))); }
    void* storage() override { return m_storage; }
    bool engaged() const override { return m_engaged; }
    // Changes only the flag; nothing is constructed or destroyed in the storage.
    void setEngaged(bool engaged) override { m_engaged = engaged; }
private:
    unsigned char* m_storage;
    bool m_engaged = false;
};

std::string format(const char* fmt, const std::string& a, const std::string& b = std::string(),
                   const std::string& c = std::string()) {
    // Each %s is replaced by one argument, so the format's length plus all three arguments plus a
    // terminator always fits. Arguments beyond the format's %s are passed and ignored.
    std::vector<char> buf(std::strlen(fmt) + a.size() + b.size() + c.size() + 1);
    std::snprintf(buf.data(), buf.size(), fmt, a.c_str(), b.c_str(), c.c_str());
    return std::string(buf.data());
}

// A whole number and nothing else: an optional sign, then digits, in range
// for T. The same texts the stream read below takes, without building a
// stream for every value (a batch of properties converts many).
template <class T>
T convertWholeNumber(const CString& text, const char* typeName) {
    const char* first = text.str().data();
    const char* const last = first + text.str().size();
    // from_chars takes no '+'; a '-' after one is no number.
    if (first != last && *first == '+' && ++first != last && *first == '-') throw CTypeError(text, typeName);
    T value{};
    const std::from_chars_result read = std::from_chars(first, last, value);
    // "+12" gives 12, while "", "+", "+-3", " 12" and "12x" throw. For int, "3000000000" is out of
    // range and throws too.
    if (read.ec != std::errc() || read.ptr != last) throw CTypeError(text, typeName);
    return value;
}

template <class T>
T convertWhole(const CString& text, const char* typeName) {
    std::istringstream in(text.str());
    in >> std::noskipws;
    T value{};
    in >> value;
    // Text left after the number fails: "1.5" gives 1.5, while "1.5 " and "1.5x" throw.
    if (!in || in.peek() != std::char_traits<char>::eof()) throw CTypeError(text, typeName);
    return value;
}

} // namespace

IRawVector* IRawVector::Create(std::size_t reserve) { return new CRawVector(reserve); }
IRawOptional* IRawOptional::Create(std::size_t size) { return new CRawOptional(size); }

CTime CTime::Now() {
    using namespace std::chrono;
    // Seconds since the epoch, with the fraction of a second kept in the double.
    return CTime(duration<double>(system_clock::now().time_since_epoch()).count());
}

CParamMissingError::CParamMissingError(const CString& property, const CString& param)
    : CPropertyErrorBase(format("Property '%s' requires parameter '%s'", property.str(), param.str())) {}
CParamRangeError::CParamRangeError(const CString& property, const CString& param)
    : CPropertyErrorBase(format("Parameter '%s' of property '%s' is out of range", param.str(), property.str())) {}
CParamTypeError::CParamTypeError(const CString& property, const CString& param, const CString& message)
    : CPropertyErrorBase(format("Parameter '%s' of property '%s' is invalid: %s", param.str(), property.str(), message.str())) {}
CValueMissingError::CValueMissingError(const CString& property)
    : CPropertyErrorBase(format("Property '%s' requires a value", property.str())) {}
CReadOnlyError::CReadOnlyError(const CString& property)
    : CPropertyErrorBase(format("Property '%s' is read-only", property.str())) {}
CTypeError::CTypeError(const CString& text, const char* typeName)
    : CPropertyErrorBase(format("Cannot convert '%s' to %s", text.str(), typeName ? typeName : "?")) {}

CString GetParamByName_Raw(const CProperty& property, const char* name) {
    // The first parameter with that exact name wins over any later duplicate. A null name matches
    // no parameter and is thrown as an empty name.
    for (const CParam& p : property.getParams())
        if (p.name == name) return p.value;
    throw CParamMissingError(property.getName(), CString(name));
}

template <> int ConvertPropValue<int>(const CString& text) { return convertWholeNumber<int>(text, "int"); }
template <> unsigned ConvertPropValue<unsigned>(const CString& text) {
    // from_chars reads no '-' for an unsigned type.
    return convertWholeNumber<unsigned>(text, "unsigned int");
}
template <> double ConvertPropValue<double>(const CString& text) { return convertWhole<double>(text, "double"); }
template <> bool ConvertPropValue<bool>(const CString& text) {
    // Exact and case-sensitive: "True", "yes" and " 1" throw.
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    throw CTypeError(text, "bool");
}
// Returns the text unchanged and never throws.
template <> CString ConvertPropValue<CString>(const CString& text) { return text; }

CString MakePropValue(const CString& value) { return value; }
CString MakePropValue(bool value) { return CString(value ? "true" : "false"); }
CString MakePropValue(int value) { return CString(std::to_string(value)); }

// Next(Paused) gives Playing, and Next(Playing) or any value above it gives Playing; Prev clamps
// at Null the same way.
StreamState StreamState_Next(StreamState s) { return s >= StreamState_Playing ? StreamState_Playing : StreamState(s + 1); }
StreamState StreamState_Prev(StreamState s) { return s <= StreamState_Null ? StreamState_Null : StreamState(s - 1); }
GstState StreamState_ToGst(StreamState s) {
    switch (s) {
    case StreamState_Ready: return GST_STATE_READY;
    case StreamState_Paused: return GST_STATE_PAUSED;
    case StreamState_Playing: return GST_STATE_PLAYING;
    // Null, and any value outside the enumeration, maps to GST_STATE_NULL.
    default: return GST_STATE_NULL;
    }
}
StreamState StreamState_FromGst(GstState g) {
    switch (g) {
    case GST_STATE_READY: return StreamState_Ready;
    case GST_STATE_PAUSED: return StreamState_Paused;
    case GST_STATE_PLAYING: return StreamState_Playing;
    // Any other GStreamer state, VOID_PENDING and NULL included, maps to Null.
    default: return StreamState_Null;
    }
}

// The object holds the single reference the new message starts with.
CNoLongerValidMessage::CNoLongerValidMessage(GstObject* source, std::uint64_t timeNs)
    : m_message(gst_message_new_element(
          source, gst_structure_new(kStructureName, "time", G_TYPE_UINT64, static_cast<guint64>(timeNs), nullptr))) {}
// Drops that reference; since copying is deleted, it is dropped exactly once.
CNoLongerValidMessage::~CNoLongerValidMessage() { gst_message_unref(m_message); }
// Each call adds one reference, which the caller hands on, for example by posting the message, or
// unrefs.
GstMessage* CNoLongerValidMessage::refMessage() const { return gst_message_ref(m_message); }
bool CNoLongerValidMessage::Is(GstMessage* message) {
    // A null message or any message type other than an element message gives false.
    if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) return false;
    const GstStructure* s = gst_message_get_structure(message);
    return s && gst_structure_has_name(s, kStructureName);
}

CAsyncOp IDeviceController::createTextStream(IStreamController*&, const CString&, const CCallback& cb) {
    // The default reports a not-supported error through the callback and returns a noncancelable
    // operation, leaving the stream pointer untouched.
    Call(cb, CError(3, 3, "Not Supported."));
    return CAsyncOp::Noncancelable();
}

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
