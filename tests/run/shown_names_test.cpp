// Names from outside the program (folders, a loop file, arguments) in its
// messages: a line break, a tab or a quote in a name is shown escaped, as an
// input item is, so that every stop stays one line.
#include <sys/file.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/example_folder.hpp"
#include "support/run_gshe.hpp"
#include "support/temp_folder.hpp"

namespace gshe {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Prepares the folder a case runs in and returns it: `base` is a fresh
// folder holding a copy of the example, which a case may use or leave.
using FolderSetup = std::function<fs::path(const Workdir& base, TempFolder& scratch)>;

fs::path in_example(const Workdir& w, TempFolder&) { return w.dir(); }

TEST(ShownNames, EveryStopStaysOneLine) {
  const std::string enoent = std::strerror(ENOENT);
  const struct {
    const char* name;
    FolderSetup setup;
    std::vector<std::string> args;
    int status;
    // each line the program writes (for a refused command line, its first
    // line, before the usage text); "FOLDER" stands for the folder's path
    std::vector<std::string> lines;
  } cases[] = {
      {"a loop file whose name holds a line break", in_example,
       {"--loop", "inlet-temperature=a\nb.txt"},
       3,
       {"gshe: cannot open a\\x0ab.txt (channel 5): " + enoent}},
      {"a loop file whose name holds a tab and a quote, with a refused value",
       [](const Workdir& w, TempFolder&) {
         w.write("tab\t\"name\".txt", "warm\n");
         return w.dir();
       },
       {"--loop", "inlet-temperature=tab\t\"name\".txt"},
       3,
       {"gshe: tab\\x09\\\"name\\\".txt (channel 5), record 1 "}},
      {"a batch folder whose name holds a line break", [](const Workdir&, TempFolder& t) { return t.path(); },
       {"--batch", "no\nsuch"},
       3,
       {"gshe: no\\x0asuch: cannot open the working directory no\\x0asuch: " + enoent,
        "gshe: batch: 1 of 1 members failed"}},
      {"a folder with a line break that another run holds",
       [](const Workdir& w, TempFolder& t) {
         const fs::path dir = t.path("held\nfolder");
         fs::create_directory(dir);
         for (const Channel& c : inputs) fs::copy_file(w.path(c.name), dir / c.name);
         if (::flock(t.open("held\nfolder"), LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("flock failed");
         return dir;
       },
       {},
       3,
       {"gshe: another run holds the folder FOLDER: one run at a time in a folder"}},
      {"an unknown argument with a line break", in_example, {"--dumps=none", "a\nb"}, 2,
       {"gshe: unknown argument \"a\\x0ab\""}},
      {"a loop model with a line break", in_example, {"--loop", "heat\npump"}, 2,
       {"gshe: --loop: \"heat\\x0apump\" is not a loop model: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Workdir w;
    TempFolder scratch("names");
    const fs::path dir = c.setup(w, scratch);
    const RunOutcome o = run_gshe(dir, c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    std::vector<std::string> lines = split_lines(o.err);
    if (c.status == 2 && !lines.empty()) lines.resize(1);  // the usage text follows
    std::vector<std::string> want = c.lines;
    for (std::string& line : want) {
      const std::size_t at = line.find("FOLDER");
      if (at != std::string::npos) line.replace(at, 6, scratch.path().string() + "/held\\x0afolder");
    }
    for (std::size_t k = 0; k < lines.size() && k < want.size(); ++k) {
      if (want[k].back() == ' ') {
        EXPECT_EQ(lines[k].rfind(want[k], 0), 0u) << lines[k];
      } else {
        EXPECT_EQ(lines[k], want[k]);
      }
    }
    EXPECT_EQ(lines.size(), want.size()) << o.err;
  }
}

}  // namespace
}  // namespace gshe
