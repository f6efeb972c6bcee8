#include "tools/camsim/simulatorOptions.h"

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
