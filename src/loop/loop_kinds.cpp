#include "loop/loop_kinds.hpp"

#include <iterator>
#include <utility>
#include <vector>

#include "files/input_files.hpp"
#include "files/result_files.hpp"
#include "heatpump/psychrometrics.hpp"
#include "input/checks.hpp"
#include "input/parameter_file.hpp"
#include "loop/heat_pump_loop.hpp"
#include "loop/prescribed_loop.hpp"
#include "loop/same_step_heat_pump.hpp"

namespace gshe {

namespace {

// A reader of input `key` of the run's file set.
template <std::size_t row>
ValueReader reader_of(const FileSet& files) {
  constexpr int channel = input_files[row].channel;
  return ValueReader(files.input_fd(channel), files.file_name(channel), channel);
}

// The heat pump, coupled to the next step or within its step, reads the year
// of building data, then the rest of the parameter file.
template <class HeatPumpModel>
std::unique_ptr<LoopModel> build_heat_pump(LoopInputs& in) {
  ValueReader ch2 = reader_of<input_row("loads")>(in.files);
  ValueReader ch3 = reader_of<input_row("humidity")>(in.files);
  ValueReader ch4 = reader_of<input_row("drybulb")>(in.files);
  const int n = in.s.nt_peryear;
  BuildingSeries building{Line(n), Line(n), Line(n)};
  read_building_data(ch2, ch3, ch4, in.ch1, in.s.no_hour, n, building, in.p, indoor_saturation, check_record);
  // A field's loads: the modelled borehole carries its share of each step's
  // load (the sum of the step's hours), divided once here, load / real(N),
  // so the steps meet the share without a further operation.
  if (in.load_share > 1) {
    const real boreholes = static_cast<real>(in.load_share);
    for (int k = 1; k <= n; ++k) building.heat_load(k) = building.heat_load(k) / boreholes;
  }
  return std::make_unique<HeatPumpModel>(in.p, in.s, std::move(building));
}

// A prescribed loop reads the loop file in place of the building files, then
// the rest of the parameter file.
template <const LoopValues& values>
std::unique_ptr<LoopModel> build_prescribed(LoopInputs& in) {
  ValueReader ch5 = reader_of<input_row("loop")>(in.files);
  std::vector<real> per_step = read_loop_series(ch5, values, in.s.steps, in.s.no_hour);
  read_remaining_records(in.ch1, in.p, check_record);
  return std::make_unique<PrescribedLoop>(values, std::move(per_step));
}

constexpr LoopKindRow kinds[] = {
    {"heat-pump", false, "parameters,loads,humidity,drybulb", "", Coupling::next_inlet,
     build_heat_pump<HeatPumpLoop>, "the heat pump serves the building's loads (the default)"},
    {"heat-pump-same-step", false, "parameters,loads,humidity,drybulb", "entering,loop", Coupling::same_step,
     build_heat_pump<SameStepHeatPump>,
     "the heat pump as by default, its heat given to the fluid within the step it is computed for"},
    {"inlet-temperature", true, "parameters,loop", "entering,loop", Coupling::inlet,
     build_prescribed<entering_temperature_values>, "FILE gives the entering fluid temperature of every hour, C"},
    {"heat-rate", true, "parameters,loop", "entering,loop", Coupling::heat_rate, build_prescribed<heat_rate_values>,
     "FILE gives the heat rate given to the fluid in every hour, W (> 0 warms it)"},
};

// Calls f(key) for each key of a comma-separated list.
template <class F>
constexpr void for_each_key(std::string_view list, F&& f) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    f(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
}

constexpr bool lists(std::string_view list, std::string_view key) {
  bool found = false;
  for_each_key(list, [&](std::string_view k) { found = found || k == key; });
  return found;
}

// Every key names a row of its registry; every kind reads the inputs every
// run reads, the loop file exactly when it takes one, the building files
// when it is the heat pump (either coupling), records its kind in
// loop_model.txt unless it is the default and the entering temperatures when
// its coupling sets them;
// names are unique and each row keeps to one table line: checked when this
// compiles.
consteval bool rows_are_sound() {
  for (const LoopKindRow& k : kinds) {
    bool keys_known = true;
    for_each_key(k.reads, [&](std::string_view key) {
      bool known = false;
      for (const InputFileEntry& in : input_files) known = known || in.key == key;
      keys_known = keys_known && known;
    });
    for_each_key(k.records, [&](std::string_view key) {
      bool known = false;
      for (const ResultFileEntry& out : result_files) known = known || (out.key == key && out.written == Written::on_request);
      keys_known = keys_known && known;
    });
    if (!keys_known || k.name.empty() || k.description.empty()) return false;
    for (const InputFileEntry& in : input_files) {
      // the heat pump is the model run on the step's own exit, after it or within it
      const bool heat_pump = k.coupling == Coupling::next_inlet || k.coupling == Coupling::same_step;
      const bool wanted = in.read_by == ReadBy::always ||
                          (in.read_by == ReadBy::loop_file && k.file) ||
                          (in.read_by == ReadBy::heat_pump && heat_pump);
      if (lists(k.reads, in.key) != wanted) return false;
    }
    if (lists(k.records, "loop") != (&k != &kinds[0])) return false;
    // the couplings that set the entering temperature record it (records_entering)
    if (lists(k.records, "entering") != (k.coupling != Coupling::next_inlet)) return false;
    for (std::string_view text : {k.name, k.reads, k.records, k.description}) {
      if (text.find_first_of("\t\r\n=") != std::string_view::npos) return false;
    }
    for (const LoopKindRow& other : kinds)
      if (&other != &k && other.name == k.name) return false;
  }
  return kinds[0].name == "heat-pump" && !kinds[0].file;
}
static_assert(rows_are_sound(), "loop kinds: an unknown key, a name twice, or inputs that do not fit the kind");

}  // namespace

std::span<const LoopKindRow> loop_kinds() { return kinds; }

const LoopKindRow& default_loop_kind() { return kinds[0]; }

const LoopKindRow* find_loop_kind(std::string_view name) {
  for (const LoopKindRow& k : kinds) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

bool lists_key(std::string_view list, std::string_view key) { return lists(list, key); }

InputSelection loop_inputs(const LoopKindRow& kind, const std::string& loop_file) {
  InputSelection inputs;
  for (std::size_t row = 0; row < input_file_count; ++row) inputs.read[row] = lists(kind.reads, input_files[row].key);
  if (kind.file) inputs.loop_file = loop_file;
  return inputs;
}

std::string loop_kind_table() {
  std::string text = "name\tfile\treads\trecords\tdescription\n";
  for (const LoopKindRow& k : kinds) {
    text.append(k.name).append("\t").append(k.file ? "yes" : "no").append("\t").append(k.reads);
    text.append("\t").append(k.records).append("\t").append(k.description).append("\n");
  }
  return text;
}

}  // namespace gshe
