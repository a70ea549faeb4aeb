// The README's tables of the result files and of the options say what the
// program's own tables say.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "files/result_files.hpp"

namespace gshe {
namespace {

using Row = std::vector<std::string>;  // the cells of a table row, trimmed

// The rows (without the header and the rule) of the first table after the
// heading line `heading` in the README whose header row starts with `header`.
std::vector<Row> readme_table(const std::string& heading, const std::string& header) {
  std::ifstream file(GSHE_SOURCE_DIR "/README.md");
  std::vector<Row> rows;
  std::string line;
  bool in_section = false;
  bool in_table = false;
  while (std::getline(file, line)) {
    if (!in_section) {
      in_section = line == heading;
    } else if (!in_table) {
      if (line.starts_with("## ")) break;
      in_table = line.starts_with(header);
      if (in_table) std::getline(file, line);  // the rule under the header
    } else {
      if (!line.starts_with("|")) break;
      Row cells;
      std::size_t begin = 1;
      for (std::size_t bar = line.find('|', begin); bar != std::string::npos; bar = line.find('|', begin)) {
        const std::string cell = line.substr(begin, bar - begin);
        const std::size_t first = cell.find_first_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        begin = bar + 1;
      }
      rows.push_back(cells);
    }
  }
  return rows;
}

// Text as the README shows code: between backquotes.
std::string code(std::string_view text) {
  std::string shown(1, '`');
  shown.append(text).push_back('`');
  return shown;
}

TEST(Readme, ResultFileTableIsTheRegistry) {
  const std::vector<Row> rows = readme_table("## Result files", "| file | channel | opened |");
  ASSERT_EQ(rows.size(), result_file_count) << "one README row per result file";
  for (std::size_t k = 0; k < result_file_count; ++k) {
    const ResultFileEntry& f = result_files[k];
    SCOPED_TRACE(f.name);
    ASSERT_GE(rows[k].size(), 3u);
    EXPECT_EQ(rows[k][0], code(f.name));
    EXPECT_EQ(rows[k][1], std::to_string(f.channel));
    EXPECT_EQ(rows[k][2], std::to_string(f.open_order));
  }
}

TEST(Readme, OptionTableIsTheParsersTable) {
  const std::vector<Row> rows = readme_table("## Options", "| option |");
  ASSERT_EQ(rows.size(), gshe_options().size()) << "one README row per option";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].at(0), code(synopsis(gshe_options()[k])));
  }
}

}  // namespace
}  // namespace gshe
