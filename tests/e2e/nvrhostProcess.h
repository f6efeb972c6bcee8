// The host program started as a separate process through the shell, with
// its standard output captured and its standard error sent to a file.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/tempDir.h"

struct SProcessResult {
    int status = -1;  // as pclose answers it: 0 for a clean exit with status 0
    std::string out;
    std::string err;
};

// Runs `command` through the shell; its error stream goes to a file in `dir`.
inline SProcessResult RunProcess(const std::string& command, const kestrel::test::CTempDir& dir) {
    SProcessResult result;
    const std::string errFile = dir.file("stderr.txt");
    FILE* pipe = popen((command + " 2>'" + errFile + "'").c_str(), "r");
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

// nvrhost with the built plug-in, the shipped data and the database `db`.
inline SProcessResult RunNvrhost(const std::string& arguments, const std::string& db, const kestrel::test::CTempDir& dir) {
    return RunProcess("'" BRISA_BIN_DIR "/nvrhost' --plugin '" BRISA_LIB_DIR "/libbrisahandler.so' --data '" BRISA_DATA_DIR
                      "' --db '" + db + "' " + arguments,
                      dir);
}
