#include "main/command_line.hpp"

namespace bc {

std::vector<std::string> collect_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

}  // namespace bc
