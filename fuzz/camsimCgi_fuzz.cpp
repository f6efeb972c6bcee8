// The simulator's CGI request handling: the input is a request target
// ("PATH?QUERY"), run against a fresh camera with a PTZ head and answered
// as text and as XML.
#include "fuzz/fuzzInput.h"
#include "tools/camsim/cgiDispatcher.h"

using namespace kestrel::camsim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string target = kestrel::fuzz::text(data, size);
    const std::size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? std::string() : target.substr(question + 1);
    SCameraState state("DP-3320Z", "BR0001", true);
    const SCgiAnswer answer = dispatchCgi(state, path, query);
    cgiAnswerText(answer);
    cgiAnswerXml(answer);
    // A second request sees what the first one changed.
    dispatchCgi(state, path, query);
    return 0;
}
