// The 96 records of input_gshe.txt in one table: number, name, description, unit, kind,
// where the value goes in Parameters and how it is checked. The reader of the
// parameter file, the range checks and their messages, `gshe --list-records`
// and, through the committed tools/tables/records.tsv, the Python tools all
// take the records from here.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/real.hpp"
#include "input/parameters.hpp"

namespace gshe {

inline constexpr int parameter_record_count = 96;  // records of input_gshe.txt
inline constexpr int records_read_at_start = 33;   // 1..33 at start-up; 34..96 after the hourly files

enum class RecordKind {
  real,     // a number, stored as a real
  integer,  // a whole number within the 32-bit range
};

// What a record's range check allows. Checks that look at earlier records
// say which; every check runs right after its record is read.
enum class CheckKind {
  any,                  // any value of its kind
  finite,               // a finite number
  positive,             // finite and greater than 0
  not_negative,         // finite and at least 0
  at_least,             // a whole number of at least `low`
  time_step,            // finite, at least 3600 s and below 8761 x 3600 s
  positive_with_grout,  // as positive, checked only when n_cv_grout (record 11) > 0: unused otherwise
  flow_velocity,        // as positive, and the Reynolds number with records 4, 20, 21 must be finite
  wall_distance,        // as positive; the near-wall layer it gives is checked at set-up (check_near_wall)
  liquid_temperature,   // finite and within the liquid range of the loop fluid (common/liquid_range.hpp)
};

struct ParameterRecord {
  int number = 0;                  // 1..96, the record's place in the file
  std::string_view name{};         // as messages, --list-records and sweep tables name it: dt, ..., chp(1)
  std::string_view description{};  // in a designer's words, as figures and tables label it: "pipe length
                                   // (borehole depth)"; without the unit
  std::string_view unit{};         // SI unit; empty for counts, coefficients and dimensionless values
  RecordKind kind = RecordKind::real;
  // Destination: exactly one of the three is set.
  real Parameters::*real_field = nullptr;    // a real record other than chp
  int Parameters::*integer_field = nullptr;  // a whole-number record
  int chp_index = -1;                        // 0..59: chp[chp_index], the record chp(chp_index + 1)
  CheckKind check = CheckKind::any;
  int low = 0;                     // at_least: the lowest value allowed
  std::string_view what{};         // positive and its variants, not_negative: the quantity the
                                   // message names ("the pipe length"); at_least: what is counted
};

// The records in file order: parameter_records()[k - 1] is record k.
std::span<const ParameterRecord> parameter_records();
// Record `number`, 1..96 (std::out_of_range otherwise).
const ParameterRecord& parameter_record(int number);

// The record's value in p (by its destination); the real one of a real record,
// the integer one of a whole-number record.
real& real_value(const ParameterRecord& r, Parameters& p);
real real_value(const ParameterRecord& r, const Parameters& p);
int& integer_value(const ParameterRecord& r, Parameters& p);
int integer_value(const ParameterRecord& r, const Parameters& p);

// The record whose destination is `field` (for messages that name a record
// from outside the reader); std::out_of_range when no record holds it.
int record_number_of(real Parameters::*field);

// What the record's check allows, in words: "> 0", ">= 3", "finite", ...
std::string allowed_in_words(const ParameterRecord& r);

// `gshe --list-records`: a header line "record, name, unit, kind, allowed,
// description" and one line per record, tab-separated, LF ends.
std::string record_table();

}  // namespace gshe
