#include "tools/camsim/simulatorOptions.h"

#include "tools/camsim/cgiValues.h"

namespace kestrel {
namespace camsim {

std::optional<EAuthScheme> parseAuthScheme(const std::string& text) {
    if (text == "none") {
        return EAuthScheme::None;
    }
    if (text == "basic") {
        return EAuthScheme::Basic;
    }
    if (text == "digest") {
        return EAuthScheme::Digest;
    }
    return std::nullopt;
}

bool parseStreamList(const std::string& text, SSimulatorOptions& options) {
    if (text == "none") {
        options.serveRtsp = false;
        options.serveHttpStreams = false;
        return true;
    }
    bool rtsp = false;
    bool http = false;
    for (const auto& word : splitAtCommas(text)) {
        if (word == "rtsp") {
            rtsp = true;
        } else if (word == "http") {
            http = true;
        } else {
            return false;
        }
    }
    options.serveRtsp = rtsp;
    options.serveHttpStreams = http;
    return true;
}

void applyModelList(const SModelListInfo& list, SSimulatorOptions& options) {
    if (options.model.empty()) {
        for (const auto& model : list.models) {
            // Names starting with "--" are the list's fallback entries, not
            // cameras.
            if (model.name.compare(0, 2, "--") != 0) {
                options.model = model.name;
                break;
            }
        }
    }
    if (options.user.empty()) {
        options.user = list.user;
    }
    if (options.password.empty()) {
        options.password = list.password;
    }
    const SListedModel* listed = list.find(options.model);
    options.hasPtz = listed != nullptr && (listed->type == "ptz" || listed->type == "encoder");
}

} // namespace camsim
} // namespace kestrel
