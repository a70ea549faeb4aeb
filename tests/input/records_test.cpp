#include "input/records.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace gshe {
namespace {

std::string trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

std::vector<std::string> split(std::string_view s, std::string_view separator) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = s.find(separator);
    parts.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + separator.size());
  }
}

// "`a`" -> "a"; anything else is returned as it is, so that the comparison shows it.
std::string unquote(const std::string& s) {
  return s.size() >= 2 && s.front() == '`' && s.back() == '`' ? s.substr(1, s.size() - 2) : s;
}

// A row of the README's table: its records first..last with their names
// and units (one unit for all, one per name, or none).
struct ReadmeRow {
  int first = 0, last = 0;
  std::vector<std::string> names, units;
  std::string meaning, allowed;
  std::string text;  // the row, for messages
};

// The names of a cell: "`a`, `b`", or a run "`x(1)`..`x(60)`".
std::vector<std::string> names_of(const std::string& cell) {
  const std::size_t dots = cell.find("..");
  if (dots == std::string::npos) {
    std::vector<std::string> names;
    for (const std::string& n : split(cell, ",")) names.push_back(unquote(n));
    return names;
  }
  const std::string from = unquote(cell.substr(0, dots)), to = unquote(cell.substr(dots + 2));
  const std::size_t open = from.find('(');
  if (open == std::string::npos || from.back() != ')' || to.compare(0, open + 1, from, 0, open + 1) != 0)
    return {cell};
  const int a = std::stoi(from.substr(open + 1)), b = std::stoi(to.substr(open + 1));
  std::vector<std::string> names;
  for (int n = a; n <= b; ++n) names.push_back(from.substr(0, open + 1) + std::to_string(n) + ")");
  return names;
}

std::vector<ReadmeRow> readme_record_table() {
  std::ifstream in(std::string(GSHE_SOURCE_DIR) + "/README.md");
  std::string line;
  while (std::getline(in, line) && line.rfind("`input_gshe.txt`, 96 records", 0) != 0) {
  }
  std::vector<ReadmeRow> rows;
  bool in_table = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '|') {
      if (in_table) break;
      continue;
    }
    in_table = true;
    const std::vector<std::string> cells = split(std::string_view(line).substr(1), "|");
    // record | name | unit | meaning | allowed | (and the empty rest after the last bar)
    if (cells.size() < 5 || cells[0].empty() || cells[0].find_first_not_of("0123456789-") != std::string::npos)
      continue;  // the header and its rule
    ReadmeRow r;
    r.text = line;
    const std::size_t dash = cells[0].find('-');
    r.first = std::stoi(cells[0]);
    r.last = dash == std::string::npos ? r.first : std::stoi(cells[0].substr(dash + 1));
    r.names = names_of(cells[1]);
    if (!cells[2].empty()) r.units = split(cells[2], ", ");
    r.meaning = cells[3];
    r.allowed = cells[4];
    rows.push_back(r);
  }
  return rows;
}

// The README's record table names every record as the program does, in
// order, with the program's units, and (for rows of one record) says what is
// allowed in the program's words and starts its meaning with the program's
// description, the words the figures label the record with.
TEST(RecordTable, TheReadmeTableAgreesWithTheProgram) {
  const std::vector<ReadmeRow> rows = readme_record_table();
  ASSERT_FALSE(rows.empty()) << "no table under \"`input_gshe.txt`, 96 records\" in README.md";
  int next = 1;
  for (const ReadmeRow& row : rows) {
    ASSERT_EQ(row.first, next) << "records missing or out of order before: " << row.text;
    ASSERT_LE(row.last, parameter_record_count) << row.text;
    const std::size_t count = static_cast<std::size_t>(row.last - row.first + 1);
    ASSERT_EQ(row.names.size(), count) << "one name per record: " << row.text;
    ASSERT_TRUE(row.units.size() <= 1 || row.units.size() == count) << "one unit for all or one per name: "
                                                                    << row.text;
    for (std::size_t k = 0; k < count; ++k) {
      const ParameterRecord& r = parameter_record(row.first + static_cast<int>(k));
      EXPECT_EQ(row.names[k], r.name) << "record " << r.number;
      const std::string unit = row.units.empty() ? "" : row.units.size() == 1 ? row.units[0] : row.units[k];
      EXPECT_EQ(unit, r.unit) << "unit of record " << r.number << " (" << r.name << ")";
    }
    if (count == 1) {
      const ParameterRecord& r = parameter_record(row.first);
      EXPECT_EQ(row.allowed, allowed_in_words(r)) << row.text;
      EXPECT_EQ(row.meaning.substr(0, r.description.size()), r.description) << row.text;
    }
    next = row.last + 1;
  }
  EXPECT_EQ(next, parameter_record_count + 1) << "the README's table ends at record " << next - 1;
}

}  // namespace
}  // namespace gshe
