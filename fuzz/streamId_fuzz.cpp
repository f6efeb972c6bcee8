// The stream identifier texts the host hands over ("INPUT/CODEC/STREAM" for
// video, "INPUT/CODEC" for audio): an accepted text prints as an
// identifier that reads back the same, whatever the text was.
#include <sstream>

#include "fuzz/fuzzInput.h"
#include "handlerkit/dhiCodecs.h"

using namespace kestrel::handler_impl;

template <class Id>
void checkRoundTrip(const std::string& input) {
    const std::optional<Id> id = Id::FromString(input);
    if (id) {
        const std::optional<Id> again = Id::FromString(id->toString());
        kestrel::fuzz::require(again && *again == *id, "a printed identifier reads back the same");
    }
    std::istringstream stream(input);
    Id streamed;
    stream >> streamed;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = kestrel::fuzz::text(data, size);
    checkRoundTrip<SVideoStreamId>(input);
    checkRoundTrip<SAudioStreamId>(input);
    return 0;
}
