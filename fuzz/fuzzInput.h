// Helpers the fuzz targets share: the input as text, cut into lines, and a
// check that stops the run when a property does not hold.
#pragma once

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

} // namespace fuzz
} // namespace kestrel
