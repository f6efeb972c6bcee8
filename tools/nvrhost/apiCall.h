// One call of the web API as its handler gets it: the request, its path
// after "/api/" in decoded segments, the JSON body of a write (an object;
// empty for a read), the camera it names (when its path does) and the
// exchange to answer through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/nvrhost/apiError.h"
#include "tools/nvrhost/httpExchange.h"
#include "tools/nvrhost/serveCamera.h"

namespace kestrel {
namespace nvrhost {

struct SApiCall {
    SHttpRequest request;
    std::vector<std::string> segments;
    ApiJson body = ApiJson::object();
    std::shared_ptr<CServeCamera> camera;
    std::shared_ptr<CHttpExchange> exchange;

    // The path segment at `index`.
    const std::string& segment(std::size_t index) const { return segments.at(index); }
    // A whole number from the body (`key`) or else the query; `fallback`
    // when neither has it. Throws CApiError 400 for anything else.
    int integer(const std::string& key, std::optional<int> fallback = std::nullopt) const;
};

// A whole number in `text`; CApiError 400 naming `what` otherwise.
int ParseInteger(const std::string& text, const std::string& what);

} // namespace nvrhost
} // namespace kestrel
