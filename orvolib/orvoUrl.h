// One camera request: a CGI query (base URL, parameters, search keys) or a
// stream URL template (protocol, port, base URL, parameters). Plain value.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace orvo_utility {

struct SOrvoUrl {
    std::string protocol;  // stream URLs only; CGI requests ignore it
    std::string port;      // decimal text, empty for none
    std::string baseUrl;   // script or stream path, with or without a leading slash
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> searchKeys;
};

} // namespace orvo_utility
} // namespace kestrel
