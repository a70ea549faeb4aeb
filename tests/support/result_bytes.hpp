// The result files of a run folder as two runs of one case share them: every
// result file a plain run writes, with positions.txt cut of its run header
// (first record: date and time) and, after a complete run, of its run-time
// record (last record: processor seconds).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/result_files.hpp"
#include "support/temp_folder.hpp"

namespace gshe::test_support {

// Every result file of a run without options, from the registry.
inline std::vector<std::string> plain_result_names() {
  std::vector<std::string> names;
  for (const ResultFileEntry& f : result_files) {
    if (f.written != Written::on_request) names.emplace_back(f.name);
  }
  return names;
}

// positions.txt without its first record and, with `complete`, its last.
inline std::string without_run_records(const std::string& positions, bool complete = true) {
  const std::size_t first_end = positions.find("\r\n");
  const std::size_t last_begin =
      positions.size() < 3 ? std::string::npos : positions.rfind("\r\n", positions.size() - 3);
  if (first_end == std::string::npos || last_begin == std::string::npos || last_begin < first_end) {
    ADD_FAILURE() << "positions.txt has no header and run-time records";
    return positions;
  }
  return complete ? positions.substr(first_end + 2, last_begin - first_end) : positions.substr(first_end + 2);
}

inline std::map<std::string, std::string> comparable_results(const std::filesystem::path& dir, bool complete = true) {
  std::map<std::string, std::string> files;
  for (const std::string& name : plain_result_names()) files[name] = read_file(dir / name);
  files["positions.txt"] = without_run_records(files["positions.txt"], complete);
  return files;
}

}  // namespace gshe::test_support
