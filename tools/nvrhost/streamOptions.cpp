// The stream commands' checks (see streamOptions.h).
#include "tools/nvrhost/streamOptions.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace kestrel {
namespace nvrhost {

namespace {

// Compared exactly, so case matters: "h264" is refused where "H264" passes.
const char* const kCodecTokens[] = {"H264", "MJPEG", "MP4V"};
const char* const kAudioCodecTokens[] = {"G711alaw", "G711mulaw", "G726", "AAC"};
// RecordingNameValidator lowercases the name's extension before comparing, so "cam.MKV" passes
// too.
const char* const kRecordingExtensions[] = {".mkv", ".mp4", ".mka"};
constexpr const char* kAudioExtension = ".mka";

// Empty text, signs and spaces all fail; the nine-digit cap keeps any accepted value below
// 1000000000, within a 32-bit int.
bool wholeNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool codecToken(const std::string& text) {
    return std::any_of(std::begin(kCodecTokens), std::end(kCodecTokens),
                       [&](const char* token) { return text == token; });
}

bool audioCodecToken(const std::string& text) {
    return std::any_of(std::begin(kAudioCodecTokens), std::end(kAudioCodecTokens),
                       [&](const char* token) { return text == token; });
}

// Each char goes through unsigned char so std::tolower gets a value it is defined for, even for
// bytes above 127.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// For "0/H264/0": first is 1, second is 6, no third slash follows, and "0", "H264" and "0" all
// pass; with no slash, second stays npos and the && chain stops before any substr runs.
std::string StreamIdProblem(const std::string& text) {
    const std::size_t first = text.find('/');
    const std::size_t second = first == std::string::npos ? first : text.find('/', first + 1);
    // A third slash fails the whole text: "0/H264/0/1" is refused.
    const bool parses = second != std::string::npos && text.find('/', second + 1) == std::string::npos &&
                        wholeNumber(text.substr(0, first)) &&
                        codecToken(text.substr(first + 1, second - first - 1)) &&
                        wholeNumber(text.substr(second + 1));
    if (parses)
        return std::string();
    return "'" + text + "' is not a stream identifier: give INPUT/CODEC/STREAM, whole numbers and a codec of H264, "
                        "MJPEG or MP4V as written (0/H264/0)";
}

// Everything after the first slash must be an audio token, so a video identifier such as
// "0/H264/0" is never taken for audio, while "0/AAC" is.
bool IsAudioStreamId(const std::string& text) {
    const std::size_t slash = text.find('/');
    return slash != std::string::npos && wholeNumber(text.substr(0, slash)) &&
           audioCodecToken(text.substr(slash + 1));
}

std::string AudioStreamIdProblem(const std::string& text) {
    if (IsAudioStreamId(text))
        return std::string();
    return "'" + text + "' is not an audio stream identifier: give INPUT/CODEC, a whole number and a codec of "
                        "G711alaw, G711mulaw, G726 or AAC as written (0/G711mulaw)";
}

// CLI11 takes an empty string from the function as success and any other string as the error
// shown; the second argument is the text shown for the option.
CLI::Validator AudioStreamIdValidator() {
    return CLI::Validator([](std::string& text) { return AudioStreamIdProblem(text); }, "INPUT/CODEC");
}

// Audio is checked first, and the audio form is appended to the video message only when that
// message is not empty.
std::string AnyStreamIdProblem(const std::string& text) {
    if (IsAudioStreamId(text))
        return std::string();
    const std::string video = StreamIdProblem(text);
    return video.empty() ? video : video + ", or INPUT/CODEC for audio (0/G711mulaw)";
}

CLI::Validator StreamIdValidator() {
    return CLI::Validator([](std::string& text) { return StreamIdProblem(text); }, "INPUT/CODEC/STREAM");
}

CLI::Validator SecondsValidator() {
    return CLI::Validator(
        [](std::string& text) {
            // std::stod throws for text without a number (empty included) or out of range, and
            // used falls to 0; "10s" stops at 2 of 3 chars and fails, isfinite refuses "inf".
            double seconds = 0;
            std::size_t used = 0;
            try {
                seconds = std::stod(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == text.size() && std::isfinite(seconds) && seconds > 0)
                return std::string();
            return "give a number of seconds above 0 (10, 0.5), not '" + text + "'";
        },
        "SECONDS");
}

CLI::Validator RecordingNameValidator() {
    return CLI::Validator(
        [](std::string& text) {
            // A name without an extension gives an empty string and is refused.
            const std::string extension = lowerCase(std::filesystem::path(text).extension().string());
            if (std::any_of(std::begin(kRecordingExtensions), std::end(kRecordingExtensions),
                            [&](const char* known) { return extension == known; }))
                return std::string();
            return "'" + text + "': recordings are written as Matroska (.mkv) or MP4 (.mp4), sound alone as "
                                "Matroska audio (.mka); name the file so";
        },
        "FILE.mkv|FILE.mp4|FILE.mka");
}

// "cam.mkv" becomes "cam.mka", and "cam" becomes "cam.mka".
std::string AudioRecordingPath(const std::string& path) {
    return std::filesystem::path(path).replace_extension(kAudioExtension).string();
}

void AddKeepTryingFlag(CLI::App& command, bool& keepTrying) {
    command.add_flag("--keep-trying", keepTrying,
                     "try again on causes waiting cannot mend too: refused credentials, a name that does not "
                     "resolve, a stream the camera does not offer");
}

// For a bare "rec.mkv" the parent is empty, so the current folder "." is checked; the error_code
// overload reports a missing folder as false instead of throwing.
std::string WritableFolderProblem(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return "cannot write " + path + ": the folder " + folder.string() + " does not exist";
    if (access(folder.c_str(), W_OK) != 0)
        return "cannot write " + path + ": the folder " + folder.string() + " may not be written";
    return std::string();
}

} // namespace nvrhost
} // namespace kestrel
