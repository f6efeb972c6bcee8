// The extraction of values from camera answers: the first line of the
// input is the search key (for a plain-text answer) and the item path (for
// an XML answer), the rest is the answer.
#include "fuzz/fuzzInput.h"
#include "orvolib/orvoCgiLib.h"

using namespace kestrel::orvo_utility;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = kestrel::fuzz::text(data, size);
    const std::size_t newline = input.find('\n');
    const std::string key = input.substr(0, newline);
    const std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    std::string value;
    if (COrvoCgiLib::searchResultFromTextContent(key, body, value) == kCgiFound)
        kestrel::fuzz::require(body.find(key + value) != std::string::npos, "a text value follows its key");
    else
        kestrel::fuzz::require(body.find(key) == std::string::npos, "a missing key is not in the answer");

    std::string xmlValue = "unchanged";
    const int found = searchResultFromXmlContent(key, body, xmlValue);
    kestrel::fuzz::require(found == kCgiFound || found == kCgiXmlUnparsable || found == kCgiPathMismatch,
                           "XML extraction answers one of its codes");
    return 0;
}
