#include <iostream>
#include <string>
#include <vector>

#include "velmora/app/command_line.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return velmora::app::run_command_line(args, velmora::app::program_entry_points(), std::cout, std::cerr);
}
