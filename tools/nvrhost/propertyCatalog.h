// The host's knowledge of the property names of the handler interface:
// every name, the parameters it takes and whether the interface lets a host
// write it. The commands use it to refuse a misspelt name or an unknown
// parameter before anything is sent ("did you mean ...?"), to give a property
// of a camera's list its parameters, and to say which are writable.
//
// Whether a camera has a property is the camera's to say (its "...Properties"
// lists); the catalogue says only what a property takes.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace nvrhost {

using Params = std::vector<std::pair<std::string, std::string>>;

// The kinds of parameter a property takes, each with its own name on the
// command line.
enum class EParam { Camera, Interface, Input, Index, Preset, Pattern, VideoCodec, AudioCodec, VideoStream, AudioStream };

struct SCatalogEntry {
    const char* name;
    std::vector<EParam> params;
    bool writable;
};

// The first camera input's codecs and streams: the parameter values a
// command gives a listed property when it reads everything.
struct SFirstStreams {
    static constexpr const char* kFallbackVideoCodec = "H264";
    static constexpr const char* kFallbackAudioCodec = "G711mulaw";

    std::string videoCodec = kFallbackVideoCodec;
    std::string audioCodec = kFallbackAudioCodec;
    std::string videoStream() const { return "0/" + videoCodec + "/0"; }
    std::string audioStream() const { return "0/" + audioCodec; }
};

class CPropertyCatalog {
public:
    // The entry of `name` (exact, case-sensitive), or null.
    static const SCatalogEntry* find(const std::string& name);
    // The known name closest to `name` when one is close enough to be what
    // was meant; empty otherwise.
    static std::string suggest(const std::string& name);
    // The parameter's name on the command line ("camera", "stream", ...).
    static const char* paramName(EParam param);
    // The names of the entry's parameters, comma-separated; "none" when it
    // takes none.
    static std::string paramList(const SCatalogEntry& entry);

    // Checks a property named on the command line: throws CUsageError for a
    // name the interface does not have ("unknown property 'x'; did you mean
    // X?") or a parameter the property does not take.
    static const SCatalogEntry& check(const std::string& name, const Params& params);

    // The entry's parameters for the first input, interface, index, preset,
    // pattern, codec and stream.
    static Params firstParams(const SCatalogEntry& entry, const SFirstStreams& first);
};

} // namespace nvrhost
} // namespace kestrel
