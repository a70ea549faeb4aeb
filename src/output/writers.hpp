// The result-file writers: the grid report and run lines of positions.txt,
// the temperature-field dumps, the probe header and probe records, the
// one-value records of the exiting fluid temperature, COP and total wall
// heat, and the scientific records of the heat balance.
// Pure formatting of the values given; each writes complete records.
#pragma once

#include <string_view>

#include "common/field.hpp"
#include "common/real.hpp"
#include "common/record_sink.hpp"

namespace gshe {

inline constexpr int dump_row_values = 102;  // values per dump row in the standard layout

// Grid report: the title records, then blocks of at most seven axial and
// radial node indices with their positions z(i), r(j) in metres.
void write_positions(RecordSink& positions, int nz, int nr, const Line& z, const Line& r);

// One field dump, 4 + nr records: two blank records, the time line (time in
// hours), the axial positions, then one row per radius from j = nr down to 1
// with the radius and the temperatures temp(1..nz, j) in degrees Celsius.
// Rows hold all nz values; beyond 102 the fields go on in the same widths.
void write_field_dump(RecordSink& contour, int nz, int nr, real time, const Line& z, const Line& r,
                 const Field& temp);

// One probe record: time in hours and the nine temperatures temp(i, j) for
// i = i1, i2, i3 (outer) and j = j1, j2, j3 (inner).
void write_probe_record(RecordSink& probes, int i1, int i2, int i3, int j1, int j2, int j3, real time,
                  const Field& temp);

// The four header records of the probe file: two blank records, the axial
// probe positions z1..z3 and the radial ones r1..r3, in metres.
void write_probe_header(RecordSink& probes, real z1, real z2, real z3, real r1, real r2, real r3);

// One value in a 20-column field with nine decimals after a blank (exiting
// fluid temperature, coefficient of performance).
void write_fixed_record(RecordSink& sink, real value);

// Up to scientific_record_values values in 16-column scientific fields with
// eight decimals, after a blank (the heat balance of a step).
inline constexpr int scientific_record_values = 8;
void write_scientific_record(RecordSink& sink, const real* values, int n);

// The two header records of wall_series.txt: the three depths of the wall
// temperatures, m, then the radius of the near-earth temperature, m.
void write_wall_series_header(RecordSink& sink, const real (&depths)[3], real near_earth_r);

// One record of wall_series.txt: the step's end in hours and its ten
// temperatures, degrees C (entering, exiting, mean of the two, volume mean of
// the fluid, the wall's mean, the wall at the three depths, the grout's
// volume mean, the near earth's mean along the pipe).
inline constexpr int wall_series_values = 10;
void write_wall_series_record(RecordSink& sink, real time, const real (&temps)[wall_series_values]);

// The total wall heat rate of a step in watts, one free-format real.
void write_total_energy(RecordSink& sink, real qtot_wall_heat);

// The run header: date CCYYMMDD and time of day hhmmss.sss.
void write_run_header(RecordSink& positions, std::string_view date, std::string_view time_of_day);

// The last two records of positions.txt: a blank record and the processor
// time of the run in seconds.
void write_run_time(RecordSink& positions, real cpu_run_time);

}  // namespace gshe
