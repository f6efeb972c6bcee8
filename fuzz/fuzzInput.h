// Helpers the fuzz targets share: the input as text, cut into lines, cut
// into pieces of sizes the input chooses, and a check that stops the run
// when a property does not hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrel {
namespace fuzz {

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The input's lines, without their '\n'; one line more than there are
// line ends.
inline std::vector<std::string> lines(const std::string& input) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = input.find('\n', start);
        result.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return result;
        start = end + 1;
    }
}

// Stops the run when a property the target checks does not hold: the
// fuzzer (or the replay) reports it like a crash, with the input.
inline void require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// An input that is a stream arriving in pieces: the first byte says how
// many piece sizes follow (1 to 8), each of those bytes is one size (1 to
// 256 bytes), and the rest is the stream, cut in pieces of those sizes in
// turn.
struct SPiecewiseInput {
    std::vector<std::size_t> pieceSizes;
    const std::uint8_t* stream = nullptr;
    std::size_t streamSize = 0;

    SPiecewiseInput(const std::uint8_t* data, std::size_t size) {
        const std::size_t count = size > 0 ? data[0] % 8 + 1 : 0;
        const std::size_t header = std::min(size, 1 + count);
        for (std::size_t i = 1; i < header; ++i)
            pieceSizes.push_back(std::size_t(data[i]) + 1);
        if (pieceSizes.empty())
            pieceSizes.push_back(1);
        stream = data + header;
        streamSize = size - header;
    }
    // Calls `take(pointer, size)` for each piece, in order.
    template <class Take>
    void forEachPiece(Take take) const {
        std::size_t turn = 0;
        for (std::size_t at = 0; at < streamSize; ++turn) {
            const std::size_t size = std::min(pieceSizes[turn % pieceSizes.size()], streamSize - at);
            take(stream + at, size);
            at += size;
        }
    }
};

} // namespace fuzz
} // namespace kestrel
