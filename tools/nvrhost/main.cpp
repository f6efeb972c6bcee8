// nvrhost: the host tool. All logic lives in nvrhostlib.
#include <iostream>
#include <string>
#include <vector>

#include "tools/nvrhost/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kestrel::nvrhost::RunCli(args, std::cout, std::cerr);
}
