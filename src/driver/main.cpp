// gshe: batch simulation of one vertical ground heat-exchanger pipe coupled
// to a heat pump. Takes no arguments: everything comes from the input files
// of the working directory.
#include <cstdio>
#include <cstring>

#include "driver/run.hpp"
#include "input/records.hpp"

namespace {

constexpr const char* usage =
    "usage: gshe [--help | --version | --list-records]\n"
    "\n"
    "Simulates one vertical ground heat-exchanger pipe serving a heat pump, in the\n"
    "working directory. Reads input_gshe.txt, input_building_heat_loads.txt,\n"
    "insidehumidity.txt and insidedrybulb.txt; writes positions.txt,\n"
    "temp_contour_plots.txt, temp_line_plots.txt, exiting_fluid_temp.txt,\n"
    "hourly_cop.txt and total_pipe_energy.txt. Prints nothing in a normal run;\n"
    "exit status 0 after a normal run, 3 after an error stop, 2 for a wrong argument.\n"
    "\n"
    "  --list-records  print the 96 records of input_gshe.txt (number, name, unit,\n"
    "                  kind, allowed values) as a tab-separated table\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("gshe %s\n", GSHE_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--list-records") == 0) {
    gshe::write_record_table(stdout);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "gshe: unknown argument \"%s\"\n%s", argv[1], usage);
    return 2;
  }
  return gshe::run(".");
}
