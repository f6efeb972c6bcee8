// The streams of a run (see streamTargets.h).
#include "tools/nvrhost/streamTargets.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/nvrhost/deviceOptions.h"
#include "tools/nvrhost/hostError.h"
#include "tools/nvrhost/streamOptions.h"

namespace kestrel {
namespace nvrhost {

namespace {

// One pair; `where` prefixes a complaint ("streams.txt:3: ").
SStreamTarget target(const std::string& address, const std::string& streamId, const std::string& where) {
    // A CUsageError from NormalizeDeviceAddress is thrown again with `where` in front, as in
    // "streams.txt:3: " plus its message; for command-line words `where` is empty.
    SStreamTarget parsed;
    try {
        parsed.address = NormalizeDeviceAddress(address);
    } catch (const CUsageError& e) {
        throw CUsageError(where + e.what());
    }
    const std::string problem = AnyStreamIdProblem(streamId);
    if (!problem.empty())
        throw CUsageError(where + problem);
    parsed.streamId = streamId;
    return parsed;
}

// Lines are numbered from 1, counting skipped lines too. A blank line fails the first extraction
// and is skipped, as is a line whose first word starts with '#'. Any other line must hold exactly
// two words.
void readList(const std::string& file, std::vector<SStreamTarget>& targets) {
    std::ifstream in(file);
    // errno is read right after the failed open, to say why it could not be read.
    if (!in)
        throw CUsageError("cannot read the stream list " + file + ": " + std::strerror(errno));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string address;
        std::string streamId;
        std::string more;
        if (!(words >> address) || address[0] == '#')
            continue;
        const std::string where = file + ":" + std::to_string(number) + ": ";
        if (!(words >> streamId) || (words >> more))
            throw CUsageError(where + "give ADDRESS STREAM_ID, one pair a line");
        targets.push_back(target(address, streamId, where));
    }
}

} // namespace

std::vector<SStreamTarget> StreamTargets(const std::vector<std::string>& words, const std::string& listFile) {
    // With an odd count the last word is the one left without an identifier; an empty list passes
    // here and is caught by the emptiness check below.
    if (words.size() % 2 != 0)
        throw CUsageError("'" + words.back() + "' has no stream identifier: give ADDRESS STREAM_ID pairs");
    std::vector<SStreamTarget> targets;
    for (std::size_t i = 0; i < words.size(); i += 2)
        targets.push_back(target(words[i], words[i + 1], std::string()));
    // Pairs from the file come after the command-line pairs.
    if (!listFile.empty())
        readList(listFile, targets);
    if (targets.empty())
        throw CUsageError("no stream given: give ADDRESS STREAM_ID, or --list FILE");
    return targets;
}

// For "rec/cam.mkv" with index 1 of 3 the result is "rec/cam-2.mkv": the folder is kept, and a
// name with no extension gives "cam-2".
std::string RecordingPathOf(const std::string& path, std::size_t index, std::size_t count) {
    if (count <= 1)
        return path;
    std::filesystem::path file(path);
    file.replace_filename(file.stem().string() + "-" + std::to_string(index + 1) + file.extension().string());
    return file.string();
}

} // namespace nvrhost
} // namespace kestrel
