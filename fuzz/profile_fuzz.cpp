// The capability profile reader over any file content.
#include "fuzz/fuzzInput.h"
#include "tests/support/tempDir.h"
#include "orvolib/orvoXmlProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kestrel::test::CTempDir folder;
    const std::string path = folder.write("profile.xml", kestrel::fuzz::text(data, size));
    kestrel::orvo_utility::COrvoXmlProfile profile(path);
    if (!profile.initXmlProfile())
        kestrel::fuzz::require(!profile.getErrMsg().empty(), "a failed load says why");
    profile.getCamCaps();
    return 0;
}
