// The model list reader over any file content: every query the handler and
// the controllers make, for every family and model the file names.
#include <cstring>

#include "fuzz/fuzzInput.h"
#include "tests/support/tempDir.h"
#include "orvolib/orvoModelList.h"

using kestrel::orvo_utility::COrvoModelList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kestrel::test::CTempDir folder;
    folder.write("orvo_model_list.xml", kestrel::fuzz::text(data, size));
    COrvoModelList list(folder.path());
    for (const auto& family : list.getSupportedFamilies()) {
        const std::string name(family.data(), strnlen(family.data(), family.size()));
        list.getQueryDevice(name);
    }
    list.getSupportedOems();
    list.getTestAuthentication();
    list.getDefaultAuthentication();
    for (const auto& model : list.getOrvoModelList()) {
        const std::string& number = model.second.first;
        list.getModelOemShortName(number);
        list.getModelDeviceType(number);
        list.getModelProfileName(number);
        list.getModelFamiyName(number);
    }
    list.getModelProfileName("--Generic");
    return 0;
}
