/*
 * Builds at compile time a table with one entry per record of the parameter file, giving its name,
 * unit, check and the place in Parameters that takes its value. make_table joins the two written
 * lists around generated entries for the heat-pump coefficients, and well_formed, run in a
 * static_assert, stops the build when an entry is out of place or does not have exactly one
 * destination. The functions after it find entries by number or member, reach the value an entry
 * points to, and put the entries and their permitted ranges into words. The table is constant, so
 * it needs no set-up call.
 */
#include "input/records.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <tuple>

#include "input/parameter_file.hpp"

namespace gshe {

namespace {

using K = CheckKind;
using P = Parameters;

// Taken from the type of the array, so the generated entries follow its size. A size that no
// longer adds up to parameter_record_count makes well_formed fail.
constexpr int chp_count = static_cast<int>(std::tuple_size_v<decltype(P::chp)>);  // coefficients chp(1..60)

// integer_field and chp_index keep their defaults, which have to mean "no destination"; otherwise
// well_formed would count more than one and stop the build.
constexpr ParameterRecord real_record(int number, std::string_view name, std::string_view description,
                                      std::string_view unit, real P::*field, CheckKind check,
                                      std::string_view what = {}) {
  return {.number = number, .name = name, .description = description, .unit = unit, .kind = RecordKind::real,
          .real_field = field, .check = check, .what = what};
}

// Sets no unit. low matters to the wording only with at_least, where allowed_in_words prints it;
// entries with K::any leave it at 0.
constexpr ParameterRecord integer_record(int number, std::string_view name, std::string_view description,
                                         int P::*field, CheckKind check, int low = 0, std::string_view what = {}) {
  return {.number = number, .name = name, .description = description, .kind = RecordKind::integer,
          .integer_field = field, .check = check, .low = low, .what = what};
}

// Records 1 to 33.
constexpr ParameterRecord first_records[] = {
    real_record(1, "dt", "time step", "s", &P::dt, K::time_step),
    integer_record(2, "nt", "number of time steps", &P::nt, K::any),  // zero and negative counts still run one step
    real_record(3, "z_length", "pipe length (borehole depth)", "m", &P::z_length, K::positive, "the pipe length"),
    real_record(4, "fluid_thickness", "tube inner radius", "m", &P::fluid_thickness, K::positive,
                "the inner radius of the tube"),
    real_record(5, "wall_thickness", "tube wall thickness", "m", &P::wall_thickness, K::positive,
                "the tube wall thickness"),
    real_record(6, "grout_thickness", "grout thickness (tube to borehole wall)", "m", &P::grout_thickness,
                K::not_negative, "the grout thickness"),
    real_record(7, "earth_thickness", "earth beyond the borehole (to the far field)", "m", &P::earth_thickness,
                K::positive, "the earth thickness"),
    integer_record(8, "n_cv_z", "control volumes along the pipe", &P::n_cv_z, K::at_least, 3,
                   "axial control volumes are needed"),
    integer_record(9, "n_cv_fluid", "control volumes across the fluid", &P::n_cv_fluid, K::at_least,
                   near_wall_layer_cvs + 1,
                   "fluid control volumes are needed (5 form the near-wall layer, at least 1 the core)"),
    integer_record(10, "n_cv_wall", "control volumes across the tube wall", &P::n_cv_wall, K::at_least, 1,
                   "tube-wall control volume is needed"),
    integer_record(11, "n_cv_grout", "control volumes across the grout", &P::n_cv_grout, K::at_least, 0,
                   "grout control volumes (0 for none)"),
    integer_record(12, "n_cv_earth", "control volumes across the earth", &P::n_cv_earth, K::at_least, 1,
                   "earth control volume is needed"),
    real_record(13, "exponz", "grid-spacing exponent along the pipe", "", &P::exponz, K::positive,
                "a grid-spacing exponent"),
    real_record(14, "exponr_fluid", "grid-spacing exponent across the fluid", "", &P::exponr_fluid, K::positive,
                "a grid-spacing exponent"),
    real_record(15, "exponr_wall", "grid-spacing exponent across the tube wall", "", &P::exponr_wall, K::positive,
                "a grid-spacing exponent"),
    real_record(16, "exponr_grout", "grid-spacing exponent across the grout", "", &P::exponr_grout,
                K::positive_with_grout, "a grid-spacing exponent"),
    real_record(17, "exponr_earth", "grid-spacing exponent across the earth", "", &P::exponr_earth, K::positive,
                "a grid-spacing exponent"),
    real_record(18, "kcond_fluid", "fluid conductivity", "W/(m K)", &P::kcond_fluid, K::positive, "a conductivity"),
    real_record(19, "cp_fluid", "fluid specific heat", "J/(kg K)", &P::cp_fluid, K::positive, "a specific heat"),
    real_record(20, "den_fluid", "fluid density", "kg/m3", &P::den_fluid, K::positive, "a density"),
    real_record(21, "mu_fluid", "fluid viscosity", "kg/(m s)", &P::mu_fluid, K::positive, "the viscosity"),
    real_record(22, "kcond_tube", "tube conductivity", "W/(m K)", &P::kcond_tube, K::positive, "a conductivity"),
    real_record(23, "cp_tube", "tube specific heat", "J/(kg K)", &P::cp_tube, K::positive, "a specific heat"),
    real_record(24, "den_tube", "tube density", "kg/m3", &P::den_tube, K::positive, "a density"),
    real_record(25, "kcond_grout", "grout conductivity", "W/(m K)", &P::kcond_grout, K::positive, "a conductivity"),
    real_record(26, "cp_grout", "grout specific heat", "J/(kg K)", &P::cp_grout, K::positive, "a specific heat"),
    real_record(27, "den_grout", "grout density", "kg/m3", &P::den_grout, K::positive, "a density"),
    real_record(28, "kcond_earth", "ground conductivity", "W/(m K)", &P::kcond_earth, K::positive, "a conductivity"),
    real_record(29, "cp_earth", "ground specific heat", "J/(kg K)", &P::cp_earth, K::positive, "a specific heat"),
    real_record(30, "den_earth", "ground density", "kg/m3", &P::den_earth, K::positive, "a density"),
    real_record(31, "u_fluid", "mean fluid velocity", "m/s", &P::u_fluid, K::flow_velocity,
                "the fluid velocity (the heat pump needs a flow)"),
    real_record(32, "temp_fluid_in", "first entering fluid temperature", "C", &P::temp_fluid_in, K::liquid_temperature),
    real_record(33, "temp_earth_initial", "undisturbed ground temperature", "C", &P::temp_earth_initial, K::finite),
};

// Records 94 to 96, after the heat-pump coefficients chp(1..60) of records 34 to 93.
constexpr ParameterRecord last_records[] = {
    real_record(94, "air_flow", "indoor air flow", "", &P::air_flow, K::finite),
    real_record(95, "y_plus", "dimensionless wall distance y+ of the near-wall layer", "", &P::y_plus, K::wall_distance,
                "the near-wall distance y+"),
    // the near-wall layer always has 5 control volumes
    integer_record(96, "y_cv", "near-wall layer control volumes", &P::y_cv, K::any),
};

// The names chp(1) .. chp(60), in storage that lasts.
struct ChpNames {
  // The longest name, "chp(60)", takes 7 of the 8 characters. The end of a name is given by
  // length, not by a terminating zero.
  char text[chp_count][8] = {};
  std::size_t length[chp_count] = {};
};

// Writes one or two digits: n = 7 gives "chp(7)" with length 6, n = 34 gives "chp(34)" with length
// 7. The digits hold for n up to 99, so a larger array would need a third digit and a wider text.
constexpr ChpNames make_chp_names() {
  ChpNames c;
  for (int n = 1; n <= chp_count; ++n) {
    char* t = c.text[n - 1];
    std::size_t k = 0;
    for (char ch : std::string_view("chp(")) t[k++] = ch;
    if (n >= 10) t[k++] = static_cast<char>('0' + n / 10);
    t[k++] = static_cast<char>('0' + n % 10);
    t[k++] = ')';
    c.length[n - 1] = k;
  }
  return c;
}

// Kept at namespace scope because the names in the table are views into this text. Built inside
// make_table it would be gone when that function returns, leaving the views with nothing behind
// them.
constexpr ChpNames chp_names = make_chp_names();

constexpr std::array<ParameterRecord, parameter_record_count> make_table() {
  std::array<ParameterRecord, parameter_record_count> t{};
  // k runs on through all three loops, so the order of the loops is the order of the records. An
  // entry too many would write past the array, which a constant expression does not allow, and the
  // build would stop.
  std::size_t k = 0;
  for (const ParameterRecord& r : first_records) t[k++] = r;
  for (int n = 0; n < chp_count; ++n) {
    // n counts from 0 while record numbers and names count from 1: n = 0 is record 34, chp(1),
    // stored in chp[0]; n = 59 is record 93, chp(60), stored in chp[59].
    t[k++] = {.number = records_read_at_start + 1 + n,
              .name = std::string_view(chp_names.text[n], chp_names.length[n]),
              .description = "heat-pump curve coefficient",
              .kind = RecordKind::real,
              .chp_index = n,
              .check = K::finite};
  }
  for (const ParameterRecord& r : last_records) t[k++] = r;
  return t;
}

constexpr std::array<ParameterRecord, parameter_record_count> table = make_table();

// Every record in its place, with one destination of its kind, and checks
// that fit the kind.
constexpr bool well_formed() {
  // Checks the lengths as well as the entries, since the boundary between the lists matters on its
  // own: a record moved from one list to the other could keep the total right and still be read at
  // the wrong stage.
  if (std::size(first_records) != records_read_at_start ||
      records_read_at_start + chp_count + std::size(last_records) != parameter_record_count)
    return false;
  for (std::size_t k = 0; k < table.size(); ++k) {
    const ParameterRecord& r = table[k];
    // Each comparison adds 0 or 1, so the sum is the number of destinations. The accessors rely on
    // it being 1: with none, they would go through a null member pointer.
    const int destinations = (r.real_field != nullptr) + (r.integer_field != nullptr) + (r.chp_index >= 0);
    if (r.number != static_cast<int>(k) + 1 || r.name.empty() || r.description.empty() || destinations != 1)
      return false;
    const bool integer = r.kind == RecordKind::integer;
    // Ties kind to the destination in both directions, so code that picks an accessor by kind
    // finds the matching pointer set.
    if (integer != (r.integer_field != nullptr)) return false;
    // any suits both kinds, at_least only whole numbers because its bound low is an int. The
    // remaining checks are for reals, so an integer entry that uses one fails the build.
    const bool integer_check = r.check == K::at_least || r.check == K::any;
    if (integer && !integer_check) return false;
    if (!integer && r.check == K::at_least) return false;
  }
  return true;
}
static_assert(well_formed(),
              "the record table must list records 1 to 96 in order, each described, with one destination");

}  // namespace

// The span views the constant table, so it and the references to its entries stay valid for the
// whole run.
std::span<const ParameterRecord> parameter_records() { return table; }

const ParameterRecord& parameter_record(int number) {
  // Tested before the subtraction, so 0 and negative numbers throw instead of turning into a huge
  // index. Record 1 is entry 0.
  if (number < 1 || number > parameter_record_count)
    throw std::out_of_range("no record " + std::to_string(number) + " in the parameter file");
  return table[static_cast<std::size_t>(number - 1)];
}

// For entries of kind real only. chp_index is tested first because the chp entries have no
// real_field; an integer entry has neither and must go to integer_value. The reference points into
// p and lasts as long as p does.
real& real_value(const ParameterRecord& r, Parameters& p) {
  return r.chp_index >= 0 ? p.chp[static_cast<std::size_t>(r.chp_index)] : p.*r.real_field;
}

// Returns a copy, so reading from a constant Parameters gives no way to change it.
real real_value(const ParameterRecord& r, const Parameters& p) {
  return r.chp_index >= 0 ? p.chp[static_cast<std::size_t>(r.chp_index)] : p.*r.real_field;
}

// For entries of kind integer only, as the member pointer is null in the others.
int& integer_value(const ParameterRecord& r, Parameters& p) { return p.*r.integer_field; }

int integer_value(const ParameterRecord& r, const Parameters& p) { return p.*r.integer_field; }

// Finds plain real members only: chp coefficients are held by index and integer members have
// another type. field must not be null, because null would match the first entry without a
// real_field, record 2.
int record_number_of(real Parameters::*field) {
  for (const ParameterRecord& r : table)
    if (r.real_field == field) return r.number;
  throw std::out_of_range("no record of the parameter file holds this field");
}

// The words have to be kept in step by hand with the range checks they describe. There is no
// default label, so a compiler that warns about unhandled enumerators can point out a CheckKind
// added without words.
std::string allowed_in_words(const ParameterRecord& r) {
  switch (r.check) {
    case K::any: return r.kind == RecordKind::integer ? "any whole number" : "any number";
    case K::finite: return "finite";
    case K::positive: return "> 0";
    case K::not_negative: return ">= 0";
    // For record 9, low is near_wall_layer_cvs + 1, so the text reads ">= 6".
    case K::at_least: return ">= " + std::to_string(r.low);
    // These limits keep dt / 3600, truncated, within 1 to 8760 hours. At 3600 s a step is one hour
    // and a year has 8760 steps; just under 8761 x 3600 = 31539600 s a step is 8760 hours and a
    // year has one.
    case K::time_step: return "3600 <= dt < 8761 x 3600";
    case K::positive_with_grout: return "> 0 when n_cv_grout > 0";
    case K::flow_velocity: return "> 0, Reynolds number finite and large enough for the friction search";
    case K::wall_distance: return "> 0, near-wall layer thinner than the fluid";
    case K::liquid_temperature: return "-40 to 100";
  }
  return "";
}

std::string record_table() {
  // The column titles must stay in the order in which the loop appends the fields, since only
  // their position links the two.
  std::string text = "record\tname\tunit\tkind\tallowed\tdescription\n";
  for (const ParameterRecord& r : table) {
    // An empty unit still gets its tab, so the columns stay aligned: record 13 has two tabs in a
    // row between "exponz" and "real".
    text.append(std::to_string(r.number)).append("\t").append(r.name).append("\t").append(r.unit).append("\t");
    text.append(r.kind == RecordKind::integer ? "integer" : "real").append("\t").append(allowed_in_words(r));
    text.append("\t").append(r.description).append("\n");
  }
  return text;
}

}  // namespace gshe
