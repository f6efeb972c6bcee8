// Host property types: requests (CProperty, CValueProperty), answers
// (CPropertyResponse with its range), parameter access and the exceptions
// property code throws and the batch loops catch through the I*Error
// interfaces.
//
// Texts chosen by this library:
//   missing parameter   "Property '%s' requires parameter '%s'"
//   parameter range     "Parameter '%s' of property '%s' is out of range"
//   parameter type      "Parameter '%s' of property '%s' is invalid: %s"
//   missing value       "Property '%s' requires a value"
//   read-only           "Property '%s' is read-only"
//   type error          "Cannot convert '%s' to %s"
// MakePropValue(bool) gives "true" or "false"; ConvertPropValue<bool> accepts
// those and "1"/"0".
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "hostapi/hostContainers.h"
#include "hostapi/hostError.h"
#include "hostapi/hostString.h"

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

struct CParam {
    CString name;
    CString value;
};

class CProperty {
public:
    CProperty() = default;
    CProperty(const CString& name) : m_name(name) {}
    CProperty(const CString& name, const CVector<CParam>& params) : m_name(name), m_params(params) {}
    const CString& getName() const { return m_name; }
    const CVector<CParam>& getParams() const { return m_params; }
    void addParam(const CString& name, const CString& value) { m_params.push_back(CParam{name, value}); }
private:
    CString m_name;
    CVector<CParam> m_params;
};

class CValueProperty : public CProperty {
public:
    CValueProperty() = default;
    CValueProperty(const CProperty& p) : CProperty(p) {}
    CValueProperty(CProperty&& p) : CProperty(std::move(p)) {}
    CValueProperty(const CProperty& p, const CVector<CString>& values) : CProperty(p), m_values(values) {}
    void addValue(const CString& v) { m_values.push_back(v); }
    const CVector<CString>& getValues() const { return m_values; }
private:
    CVector<CString> m_values;
};

class CEmptyRange {};

class CSteppedRange {
public:
    CSteppedRange(const CString& min, const CString& max, const CString& step = CString("1"))
        : m_min(min), m_max(max), m_step(step) {}
    const CString& getMin() const { return m_min; }
    const CString& getMax() const { return m_max; }
    const CString& getStep() const { return m_step; }
private:
    CString m_min, m_max, m_step;
};

enum RangeKind : int { RangeKind_Empty = 0, RangeKind_Stepped = 1, RangeKind_List = 2 };

class CRanged {
public:
    void setRange(const CEmptyRange&) { m_kind = RangeKind_Empty; m_list.clear(); }
    void setRange(const CSteppedRange& r) {
        m_kind = RangeKind_Stepped;
        m_list = CVector<CString>{r.getMin(), r.getMax(), r.getStep()};
    }
    void setRange(const CVector<CString>& values) { m_kind = RangeKind_List; m_list = values; }
    RangeKind getRangeKind() const { return m_kind; }
    // Stepped: {min, max, step}; list: the allowed values; empty: nothing.
    const CVector<CString>& getRangeValues() const { return m_list; }
private:
    RangeKind m_kind = RangeKind_Empty;
    CVector<CString> m_list;
};

class CPropertyResponse : public CRanged {
public:
    CPropertyResponse() = default;
    CPropertyResponse(const CValueProperty& p) : m_property(p) {}
    CPropertyResponse(const CValueProperty& p, const CError& e) : m_property(p), m_error(e) {}
    // From a property made for the response: taken over, not copied.
    CPropertyResponse(CValueProperty&& p) : m_property(std::move(p)) {}
    CPropertyResponse(CValueProperty&& p, const CError& e) : m_property(std::move(p)), m_error(e) {}
    const CValueProperty& getProperty() const { return m_property; }
    CValueProperty& getProperty() { return m_property; }
    const CError& getError() const { return m_error; }
    bool hasError() const { return static_cast<bool>(m_error); }
    void setError(const CError& e) { m_error = e; }
    void setInfo(const CString& info) { m_info = info; }
    const CString& getInfo() const { return m_info; }
    void setDefaultValue(const CVector<CString>& values) { m_default = values; }
    void setDefaultValue(const CString& value) { m_default = CVector<CString>{value}; }
    const CVector<CString>& getDefaultValue() const { return m_default; }
private:
    CValueProperty m_property;
    CError m_error;
    CString m_info;
    CVector<CString> m_default;
};

// Exception interfaces. Catch through these; the concrete classes below are
// what property code throws.
class IPropertyError {
public:
    virtual ~IPropertyError() = default;
    virtual CString getMessage() const = 0;
};
class IIncompleteError : public virtual IPropertyError {};
class ITypeError : public virtual IPropertyError {};
class IRangeError : public virtual IPropertyError {};
class IAccessError : public virtual IPropertyError {};
class IParamError : public virtual IPropertyError {};
class IPropertyValueError : public virtual IPropertyError {};

class CPropertyErrorBase : public std::exception, public virtual IPropertyError {
public:
    explicit CPropertyErrorBase(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    CString getMessage() const override { return CString(m_message); }
private:
    std::string m_message;
};

class CParamMissingError : public CPropertyErrorBase, public IParamError, public IIncompleteError {
public:
    CParamMissingError(const CString& property, const CString& param);
};
class CParamRangeError : public CPropertyErrorBase, public IParamError, public IRangeError {
public:
    CParamRangeError(const CString& property, const CString& param);
};
class CParamTypeError : public CPropertyErrorBase, public IParamError, public ITypeError {
public:
    CParamTypeError(const CString& property, const CString& param, const CString& message);
};
class CValueMissingError : public CPropertyErrorBase, public IPropertyValueError, public IIncompleteError {
public:
    explicit CValueMissingError(const CString& property);
};
class CReadOnlyError : public CPropertyErrorBase, public IAccessError {
public:
    explicit CReadOnlyError(const CString& property);
};
class CTypeError : public CPropertyErrorBase, public ITypeError {
public:
    // `typeName` is the wanted type; `text` what failed to convert.
    CTypeError(const CString& text, const char* typeName);
};

// The text of the named parameter; throws CParamMissingError when absent.
CString GetParamByName_Raw(const CProperty& property, const char* name);

// Whole-text conversion of a property or parameter value; throws CTypeError.
// The plug-in adds its own specialisations (codec enumerations).
template <class T> T ConvertPropValue(const CString& text);
template <> int ConvertPropValue<int>(const CString& text);
template <> unsigned ConvertPropValue<unsigned>(const CString& text);
template <> bool ConvertPropValue<bool>(const CString& text);
template <> double ConvertPropValue<double>(const CString& text);
template <> CString ConvertPropValue<CString>(const CString& text);

CString MakePropValue(const CString& value);
CString MakePropValue(bool value);
CString MakePropValue(int value);

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
