/*
 * Prints a table of g-function values for one borehole and its field. The parameter records are
 * read first, then the field's file if one is named, and then each time is evaluated in the order
 * given. The whole table is built in memory before printing, so a RunError on the way leaves the
 * standard output empty.
 */
#include "run/g_function.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error.hpp"
#include "common/show.hpp"
#include "files/input_files.hpp"
#include "input/checks.hpp"
#include "input/parameter_file.hpp"
#include "input/reader.hpp"

namespace gshe {

namespace {

constexpr int parameters_channel = input_channel("parameters");

// Records 1 to 33 of the folder's parameter file, as a run reads and checks them.
Parameters read_records(const std::string& directory) {
  const std::string name(input_files[input_row("parameters")].name);
  const std::string path = directory + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    throw RunError("cannot open " + shown_text(name) + " (channel " + std::to_string(parameters_channel) +
                   "): " + std::strerror(errno));
  Parameters p;
  try {
    ValueReader ch1(fd, name, parameters_channel);
    read_parameters(ch1, p, check_record);
  } catch (...) {
    ::close(fd);
    // The descriptor is closed on this path too, and the exception goes on unchanged.
    throw;
  }
  ::close(fd);
  return p;
}

// The field of the choice, its file of boreholes (if it names one) read in the folder.
FarFieldChoice field_of(const std::string& directory, const FarFieldChoice& choice) {
  FarFieldChoice c = choice;
  if (c.field_file.empty()) return c;
  // An absolute name is used as it stands; a relative one is taken from the folder, so "a.txt"
  // with folder "/w" opens "/w/a.txt".
  const std::string path = c.field_file.starts_with('/') ? c.field_file : directory + "/" + c.field_file;
  const std::string file = shown_text(c.field_file) + " (channel " + std::to_string(field_file_channel) + ")";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw RunError("cannot open " + file + ": " + std::strerror(errno));
  try {
    struct stat st{};
    // The checks use the open descriptor, so they concern the very file that is read below, even
    // if the name is pointed elsewhere meanwhile.
    if (fstat(fd, &st) != 0) throw RunError("cannot open " + file + ": " + std::strerror(errno));
    // Opening a directory for reading succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) throw RunError("cannot open " + file + ": " + std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) throw RunError("cannot open " + file + ": not a regular file");
    read_field_file(c, read_whole_text(fd, c.field_file, field_file_channel, max_field_file_bytes), c.field_file,
                    field_file_channel);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return c;
}

// A time as the listing prints it: "inf" for the steady state.
std::string time_text(double t) {
  if (std::isinf(t)) return "inf";
  // Ten significant digits take at most 17 characters, sign and three-digit exponent included, so
  // the text fits.
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", t);
  return text;
}

}  // namespace

// With no times given, the header line is printed alone. Exceptions other than RunError pass to
// the caller.
int print_g_function(const std::string& directory, std::span<const double> times, const FarFieldChoice& field) {
  std::string text = "t_s\tg\tg_alone\n";
  try {
    const Parameters p = read_records(directory);
    const FarFieldChoice c = field_of(directory, field);
    for (const double t : times) {
      const GFunction g = far_field_g_function(c, p, t);
      // Two numbers of up to 17 characters, two tabs and a line end need 37 characters, well
      // within the buffer.
      char line[96];
      std::snprintf(line, sizeof line, "\t%.10g\t%.10g\n", g.field, g.alone);
      text.append(time_text(t)).append(line);
    }
  } catch (const RunError& e) {
    std::fprintf(stderr, "gshe: %s\n", e.what());
    return exit_error;
  }
  // fputs may only fill the buffer; flushing here brings out a failed write, such as on a full
  // disk, while the exit status can still report it.
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "gshe: cannot write to the standard output: %s\n", std::strerror(errno));
    return exit_error;
  }
  return 0;
}

}  // namespace gshe
