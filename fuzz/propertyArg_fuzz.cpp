// nvrhost's property arguments ("NAME[:p=v,...]" for get,
// "NAME=VALUE[:p=v,...]" for set): a parsed argument has a name, and its
// label reads back as the same property.
#include "fuzz/fuzzInput.h"
#include "tools/nvrhost/commandGetSetCommon.h"

using kestrel::nvrhost::ParsePropertyArg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = kestrel::fuzz::text(data, size);
    for (const bool withValue : {false, true}) {
        std::string error;
        const auto arg = ParsePropertyArg(input, withValue, error);
        if (!arg) {
            kestrel::fuzz::require(!error.empty(), "a refused argument says why");
            continue;
        }
        kestrel::fuzz::require(!arg->name.empty(), "a parsed argument has a name");
        kestrel::fuzz::require(arg->value.has_value() == withValue, "set arguments, and only they, have a value");
        arg->toProperty();
        if (withValue)
            arg->toValueProperty();
        std::string again;
        const auto reread = ParsePropertyArg(arg->label(), false, again);
        kestrel::fuzz::require(reread && reread->name == arg->name && reread->params == arg->params,
                               "a label reads back as the same property");
    }
    return 0;
}
