// What the stream commands (stream, snapshot) check on their command line
// before anything is sent: the stream identifier, the seconds, the name and
// folder of a file to write. A value that does not parse is a usage error
// (CLI11 validators, exit status 2) with a message a person can act on.
#pragma once

#include <string>

namespace CLI {
class App;
class Validator;
}

namespace kestrel {
namespace nvrhost {

// Empty when `text` is a stream identifier as the handler takes it,
// INPUT/CODEC/STREAM (0/H264/0: whole numbers and one of the codec tokens
// H264, MJPEG, MP4V as written); else why it is not.
std::string StreamIdProblem(const std::string& text);
CLI::Validator StreamIdValidator();
// Empty when `text` is an audio stream identifier as the handler takes it,
// INPUT/CODEC (0/G711mulaw: a whole number and one of G711alaw, G711mulaw,
// G726, AAC as written); else why it is not.
std::string AudioStreamIdProblem(const std::string& text);
CLI::Validator AudioStreamIdValidator();
bool IsAudioStreamId(const std::string& text);
// Empty when `text` is a video or an audio stream identifier.
std::string AnyStreamIdProblem(const std::string& text);
// A number of seconds above 0.
CLI::Validator SecondsValidator();
// A recording's name: one that ends in .mkv, .mp4 or .mka (sound alone),
// the formats the recording sinks write.
CLI::Validator RecordingNameValidator();
// The file an audio stream alone is recorded to: `path` as given when it
// ends in .mka, else with that extension (cam.mkv: cam.mka).
std::string AudioRecordingPath(const std::string& path);
// Adds --keep-trying to a stream command.
void AddKeepTryingFlag(CLI::App& command, bool& keepTrying);
// Empty when the folder of `path` exists and may be written; else why not
// ("cannot write FILE: the folder DIR does not exist").
std::string WritableFolderProblem(const std::string& path);

} // namespace nvrhost
} // namespace kestrel
