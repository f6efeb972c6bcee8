// Property requests for controller tests: a property with its parameters,
// a write request with its values, and the texts of a response's value
// lists for comparison.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace test {

using Params = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

inline device_handler::CProperty property(const std::string& name, const Params& params = {}) {
    device_handler::CProperty p{device_handler::CString(name)};
    for (const auto& param : params)
        p.addParam(param.first, param.second);
    return p;
}

inline device_handler::CValueProperty valueProperty(const std::string& name, const Params& params,
                                                    const Texts& values) {
    device_handler::CValueProperty p(property(name, params));
    for (const std::string& value : values)
        p.addValue(value);
    return p;
}

inline Texts texts(const device_handler::CVector<device_handler::CString>& values) {
    Texts out;
    for (const device_handler::CString& value : values)
        out.push_back(value.str());
    return out;
}

} // namespace test
} // namespace kestrel
