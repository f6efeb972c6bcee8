/*
 * Turns a CGI path and query into an answer built from the camera's state, and renders that answer
 * as the text or XML body. dispatchCgi routes by path: the event CGI reads one alarm input, get
 * looks a key up, and set and sdk-set split the query at its first '=', percent-decode both halves
 * and write. Failures come back with status 200, ok false and a word (unknown, read-only,
 * invalid); only an unrecognised path gets 404.
 */
#include "tools/camsim/cgiDispatcher.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "tools/camsim/cgiValues.h"

namespace kestrel {
namespace camsim {

namespace {

const char kUnknown[] = "unknown";
const char kReadOnly[] = "read-only";
const char kInvalid[] = "invalid";

SCgiAnswer okAnswer(const std::string& key, const std::string& value) {
    return SCgiAnswer{200, true, key, value};
}

SCgiAnswer errorAnswer(const std::string& key, const char* word) {
    return SCgiAnswer{200, false, key, word};
}

// Percent-decodes one part of the query; nothing for a broken escape.
std::optional<std::string> unescape(const std::string& text) {
    // g_uri_unescape_string gives null for a broken escape such as "%zz"; the unique_ptr frees the
    // result with g_free.
    std::unique_ptr<char, decltype(&g_free)> plain(g_uri_unescape_string(text.c_str(), nullptr), &g_free);
    if (!plain) {
        return std::nullopt;
    }
    return std::string(plain.get());
}

SCgiAnswer answerForSet(ESetResult result, const std::string& key, const std::string& value) {
    switch (result) {
    case ESetResult::Ok:
        return okAnswer(key, value);
    case ESetResult::Unknown:
        return errorAnswer(key, kUnknown);
    case ESetResult::ReadOnly:
        return errorAnswer(key, kReadOnly);
    case ESetResult::Invalid:
        return errorAnswer(key, kInvalid);
    }
    // Reached only for a value outside the listed enumerators, which answers as unknown.
    return errorAnswer(key, kUnknown);
}

SCgiAnswer runGet(const SCameraState& state, const std::string& key) {
    // Settings are asked first, then the encoder, then the PTZ head, so the first owner of a key
    // wins.
    auto value = state.settings.get(key);
    if (!value) {
        value = state.encoder.get(key);
    }
    if (!value && state.hasPtz) {
        value = state.ptz.get(key);
    }
    if (!value) {
        return errorAnswer(key, kUnknown);
    }
    return okAnswer(key, *value);
}

// A written setting answers with the value now in effect (numbers as the
// camera prints them); a PTZ command answers with what it was given.
SCgiAnswer runSet(SCameraState& state, const std::string& key, const std::string& value) {
    ESetResult result = state.settings.set(key, value);
    // A successful change of camera type also moves the encoder's frame-rate ceiling to the PAL or
    // NTSC maximum.
    if (result == ESetResult::Ok && key == "system.configuration.camera_type") {
        state.encoder.setMaxFrameRate(state.settings.isPal() ? CEncoderState::kPalMaxFrameRate
                                                             : CEncoderState::kNtscMaxFrameRate);
    }
    if (result == ESetResult::Unknown) {
        result = state.encoder.set(key, value);
    }
    if (result == ESetResult::Unknown && state.hasPtz) {
        result = state.ptz.set(key, value);
        // Returns at once, so the PTZ answer echoes the given value instead of rereading it below.
        return answerForSet(result, key, value);
    }
    if (result != ESetResult::Ok) {
        return answerForSet(result, key, value);
    }
    auto current = state.settings.get(key);
    // A key the settings do not know is reread from the encoder, falling back to the written
    // value.
    return okAnswer(key, current ? *current : state.encoder.get(key).value_or(value));
}

SCgiAnswer runSdkSet(SCameraState& state, const std::string& key, const std::string& value) {
    // Without a head, every sdk-set key is unknown.
    if (!state.hasPtz) {
        return errorAnswer(key, kUnknown);
    }
    return answerForSet(state.ptz.sdkSet(key, value), key, value);
}

// The plain answer of the event CGI: the state of the input the query
// names now. Other parameters (a client asking for the held-open form) are
// not looked at here.
SCgiAnswer runEvent(const SCameraState& state, const std::string& query) {
    const char* const kKey = "alarm_input";
    const std::string prefix = std::string(kKey) + "=";
    std::optional<int> input;
    std::size_t start = 0;
    // Walks the '&'-separated parts undecoded; a later alarm_input overrides an earlier one. For
    // "alarm_input=2&hold=1" the first part gives input 2, start becomes 14, "hold=1" ends at size
    // 20, and start 21 ends the loop.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        if (query.compare(start, prefix.size(), prefix) == 0) {
            input = parseDecimal(query.substr(start + prefix.size(), end - start - prefix.size()));
            if (!input) {
                return errorAnswer(kKey, kInvalid);
            }
        }
        start = end + 1;
    }
    if (!input) {
        return errorAnswer(kKey, kInvalid);
    }
    const auto active = state.alarms.active(*input);
    // No value means the camera has no such input.
    if (!active) {
        return errorAnswer(kKey, kUnknown);
    }
    return okAnswer(kKey, *active ? "1" : "0");
}

} // namespace

SCgiAnswer dispatchCgi(SCameraState& state, const std::string& path, const std::string& query) {
    const bool isGet = path == "/cgi-bin/get";
    const bool isSet = path == "/cgi-bin/set";
    const bool isSdkSet = path == "/cgi-bin/sdk-set";
    // Checked before get, set and sdk-set, which share the single-key or key=value query forms.
    if (path == "/cgi-bin/event") {
        return runEvent(state, query);
    }
    if (!isGet && !isSet && !isSdkSet) {
        return SCgiAnswer{404, false, "", "not found"};
    }
    if (isGet) {
        // A read names the setting alone; "KEY=" names a setting that does
        // not exist.
        auto key = unescape(query);
        if (!key) {
            return errorAnswer(query, kInvalid);
        }
        return runGet(state, *key);
    }
    auto equals = query.find('=');
    // Splitting at the first '=' lets the value hold further '='; with no '=', substr takes the
    // whole query as the key, so "abc" answers invalid for key "abc".
    auto key = unescape(query.substr(0, equals));
    if (!key) {
        return errorAnswer(query, kInvalid);
    }
    if (equals == std::string::npos) {
        return errorAnswer(*key, kInvalid);
    }
    auto value = unescape(query.substr(equals + 1));
    if (!value) {
        return errorAnswer(*key, kInvalid);
    }
    return isSet ? runSet(state, *key, *value) : runSdkSet(state, *key, *value);
}

std::string cgiAnswerText(const SCgiAnswer& answer) {
    // The key is left out and the value is written unescaped between the quotes.
    return std::string("\"") + (answer.ok ? "ok" : "error") + "\",\"" + answer.value + "\",\n";
}

std::string cgiAnswerXml(const SCgiAnswer& answer) {
    // Both key and value are markup-escaped, so characters such as '<' or '&' in either cannot
    // break the XML.
    std::unique_ptr<char, decltype(&g_free)> key(g_markup_escape_text(answer.key.c_str(), -1), &g_free);
    std::unique_ptr<char, decltype(&g_free)> value(g_markup_escape_text(answer.value.c_str(), -1), &g_free);
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><status>") +
           (answer.ok ? "ok" : "error") + "</status><key>" + key.get() + "</key><value>" + value.get() +
           "</value></response>\n";
}

} // namespace camsim
} // namespace kestrel
