// The family's answer cuts: the quoted value of an answer, the encoder
// configuration text, the resolution list conditions, and the choice of a
// default resolution from a resolution list (first line the default, the
// other lines the allowed resolutions).
#include "brisa/brisaCamera.h"
#include "brisa/brisaController.h"
#include "fuzz/fuzzInput.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);

    const std::string unwrapped = brisa_controller::unwrapAnswer(input);
    fuzz::require(input.find(unwrapped) != std::string::npos, "the value is cut out of the answer");

    std::vector<brisa_camera::SCodecProperty> entries;
    if (brisa_camera::parseEncoderConfig(input, entries)) {
        fuzz::require(!entries.empty(), "a parsed configuration has entries");
        for (const auto& entry : entries)
            fuzz::require(!entry.codec.empty() && !entry.resolution.empty(), "an entry has both parts");
    }

    brisa_camera::Condition condition;
    brisa_camera::parseCondition(input, condition);

    std::vector<std::string> resolutions = fuzz::lines(input);
    const std::string defaultValue = resolutions.front();
    resolutions.erase(resolutions.begin());
    brisa_camera::pickDefaultResolution(defaultValue, resolutions);
    return 0;
}
