#include <iostream>
#include <string>
#include <vector>

#include "velmora/app/command_line.hpp"
#include "velmora/base/tracked_thread.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const int status =
        velmora::app::run_command_line(args, velmora::app::program_entry_points(), std::cout, std::cerr);
    // Jobs the closed window cancelled may still be at their next check; none may meet the
    // static objects' destruction.
    return velmora::base::finish_before_exit(status);
}
