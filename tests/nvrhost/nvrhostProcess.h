// nvrhost run as a separate process with the real plug-in and the shipped
// data, its output and error streams collected.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tempDir.h"

namespace kestrel {
namespace test {

struct SProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// nvrhost with a database in `dir`, then the command and its arguments.
inline SProcessResult RunNvrhost(CTempDir& dir, const std::string& arguments) {
    const std::string errFile = dir.file("stderr.txt");
    const std::string command = "'" BRISA_BIN_DIR "/nvrhost' --plugin '" BRISA_LIB_DIR
                                "/libbrisahandler.so' --data '" BRISA_DATA_DIR "' --db '" +
                                dir.file("host.db") + "' " + arguments + " 2>'" + errFile + "'";
    SProcessResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        result.out.append(buf, n);
    result.status = pclose(pipe);
    std::ifstream errStream(errFile);
    std::stringstream text;
    text << errStream.rdbuf();
    result.err = text.str();
    return result;
}

} // namespace test
} // namespace kestrel
