// The whole program behind main(): reads the command line, then prints the
// usage, the version or a table, or runs the simulation in the working
// directory. The program holds this library twice, one for each precision
// (run/run.hpp: Precision); main() hands the command line to the one whose
// precision the command line asks for.
#pragma once

#include <span>
#include <string_view>

namespace gshe {

// args: the arguments without the program name. Returns the exit status: 0,
// 2 for a wrong argument (the message and the usage on the error stream), 3
// after an error stop.
int run_command_line(std::span<const std::string_view> args);

}  // namespace gshe
