/*
 * Turns command-line text into SSimulatorOptions settings: the authentication scheme, which
 * streams are served and the camera model, whose entry in the model list then supplies the
 * credentials, PTZ support and alarm inputs. parseStreamList and chooseModel report refused text
 * to the caller rather than throwing. applyModelList fills the model only when it is empty and
 * then derives hasPtz and alarmInputs from it, so chooseModel must run before applyModelList for a
 * typed model to decide those flags.
 */
#include "tools/camsim/simulatorOptions.h"

#include <cctype>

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
    // Collected in locals so that an unknown word returns false with `options` untouched; a
    // repeated word only sets its flag again.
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
    // If every listed model is a fallback, the model stays empty.
    if (options.model.empty()) {
        for (const auto& model : list.models) {
            if (!model.isFallback()) {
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
    // Both flags follow the entry of the model now set; with no entry there is no PTZ and zero
    // alarm inputs, which replaces the default of 1.
    options.hasPtz = listed != nullptr && (listed->type == "ptz" || listed->type == "encoder");
    options.alarmInputs = listed != nullptr ? listed->alarmInputs : 0;
}

std::string chooseModel(const SModelListInfo& list, const std::string& typed, SSimulatorOptions& options) {
    if (const SListedModel* model = list.resolve(typed)) {
        options.model = model->name;
        return std::string();
    }
    std::string word;
    // Lower-cased so that "Generic" and "--GENERIC" match as well.
    for (char c : typed) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::size_t generic = word.rfind("generic");
    // The name must end in "generic" (7 characters): for "--generic", rfind gives 2 and 2 + 7
    // equals the size 9.
    if (generic != std::string::npos && generic + 7 == word.size()) {
        // "generic", "--generic" or an OEM's full name in front of "--generic".
        std::string before = word.substr(0, generic);
        while (!before.empty() && before.back() == '-') {
            before.pop_back();
        }
        bool isOem = before.empty();
        for (const auto& model : list.models) {
            std::string oem;
            for (char c : model.oemFullName) {
                oem += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            // A bare "generic" is always taken; otherwise the text before it must equal some
            // model's OEM name, compared in lower case.
            isOem = isOem || before == oem;
        }
        if (isOem) {
            options.model = SSimulatorOptions::kGenericModel;
            return std::string();
        }
    }
    return "unknown model '" + typed + "'; the model list names " + list.modelNumbers() +
           " (or ask for \"generic\", a model the list does not name)";
}

} // namespace camsim
} // namespace kestrel
