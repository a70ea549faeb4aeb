/*
 * Lays out results as text records for the sink the caller passes in. Fixed-column records pair a
 * static Format, built on the first call and reused, with a FormattedWrite that takes the values
 * in order; free-form lines go through FreeRecord. Dump rows too long for one record bypass both
 * and are composed in a string. No changing state is shared between calls, so records follow one
 * another in the order the caller makes them.
 */
#include "output/writers.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/error.hpp"
#include "output/format.hpp"
#include "output/free_format.hpp"
#include "output/number.hpp"

namespace gshe {
namespace {

// Must equal the repeat count 7 in the index and position formats of write_positions.
constexpr int grid_block = 7;  // node indices per block of the grid report
// Both row formats open with 1X and an eight-column item (I8 or F8.4), hence 9.
constexpr int dump_row_lead = 9;   // characters before the first value of a dump row
constexpr int dump_row_field = 9;  // characters per value of a dump row

// One axial or radial section of the grid report: blocks of up to seven
// indices with their positions.
void grid_blocks(RecordSink& sink, const Format& index_format, const Format& position_format, int n,
                 const Line& position) {
  // end is the last 1-based index already written: n = 16 gives blocks 1..7, 8..14 and 15..16, and
  // n = 0 writes nothing.
  int end = 0;
  while (end < n) {
    const int begin = end + 1;
    end = std::min(end + grid_block, n);
    FormattedWrite indices(index_format, sink);
    for (int k = begin; k <= end; ++k) indices.integer(k);
    indices.finish();
    FormattedWrite positions(position_format, sink);
    // Node numbers start at 1 but data() at offset 0, so node k is read from data()[k - 1].
    positions.reals(position.data() + (begin - 1), end - begin + 1);
    positions.finish();
  }
}

}  // namespace

void write_positions(RecordSink& positions, int nz, int nr, const Line& z, const Line& r) {
  static const Format title("(/,/,/,25X,'DIMENSIONAL OUTPUT DATA',/)");
  static const Format axial_title(
      "(/,1X,'**********',3X,'Axial Direction Grid Positions (z-direction)',3X,'**********')");
  // I4,5X advances nine columns, the width of ES9.2, which keeps each index above its own position
  // across the block.
  static const Format axial_indices("(2X,'I =',2X,7(I4,5X))");
  static const Format axial_positions("(2X,'X =',7ES9.2)");
  static const Format radial_title(
      "(/,1X,'*********',3X,'Radial Direction Grid Positions (r-direction)',3X,'**********')");
  static const Format radial_indices("(2X,'J =',2X,7(I4,5X))");
  static const Format radial_positions("(2X,'Y =',7ES9.2)");

  FormattedWrite(title, positions).finish();
  FormattedWrite(axial_title, positions).finish();
  grid_blocks(positions, axial_indices, axial_positions, nz, z);
  FormattedWrite(radial_title, positions).finish();
  grid_blocks(positions, radial_indices, radial_positions, nr, r);
}

void write_field_dump(RecordSink& contour, int nz, int nr, real time, const Line& z, const Line& r,
                 const Field& temp) {
  static const Format position_row("(1X,I8,102F9.3)");
  static const Format temperature_row("(1X,F8.4,102F9.2)");
  // Fine axial grids: the same fields, as many as the row has values.
  static const Format wide_position_row("(1X,I8,*(F9.3))");
  static const Format wide_temperature_row("(1X,F8.4,*(F9.2))");
  const bool wide = nz > dump_row_values;
  // Computed in std::size_t so that a large nz cannot overflow int; nz = 102 gives 9 + 9 x 102 =
  // 927 characters.
  const std::size_t row_length = dump_row_lead + std::size_t(dump_row_field) * std::size_t(nz);

  FreeRecord(contour).text(" ").finish();
  FreeRecord(contour).text(" ").finish();
  // FreeRecord adds its own blank before a text that follows a real, so two blanks stand before
  // "hours".
  FreeRecord(contour).text("Time = ").value(time).text(" hours").finish();
  if (row_length <= std::size_t(max_record_length)) {
    FormattedWrite(wide ? wide_position_row : position_row, contour).integer(nz).reals(z.data(), nz).finish();
    for (int j = nr; j >= 1; --j) {
      FormattedWrite(wide ? wide_temperature_row : temperature_row, contour)
          .value(r(j))
          .reals(temp.row(j), nz)
          .finish();
    }
    return;
  }
  // Rows longer than a record: composed here field by field, same layout.
  std::string row(row_length, ' ');
  // Column 0 is never written and keeps the blank that 1X stands for. The calls below refill every
  // other column, so one buffer serves all rows without stale digits; wide_record must therefore
  // be done with the text when it returns.
  put_integer(row.data() + 1, dump_row_lead - 1, nz);
  put_fixed_fields(row.data() + dump_row_lead, dump_row_field, 3, z.data(), nz);
  contour.wide_record(row);
  for (int j = nr; j >= 1; --j) {
    // Widths and decimals here repeat F8.4 and F9.2 of the row formats; change both together, or
    // the layout would depend on nz.
    put_fixed(row.data() + 1, dump_row_lead - 1, 4, r(j));
    put_fixed_fields(row.data() + dump_row_lead, dump_row_field, 2, temp.row(j), nz);
    contour.wide_record(row);
  }
}

void write_probe_record(RecordSink& probes, int i1, int i2, int i3, int j1, int j2, int j3, real time,
                  const Field& temp) {
  static const Format probe_row("(1X,F13.5,9F10.3)");
  // The time takes F13.5 and the nine temperatures the F10.3 fields, so this order is tied to the
  // format.
  const real values[] = {time,          temp(i1, j1), temp(i1, j2), temp(i1, j3), temp(i2, j1),
                         temp(i2, j2), temp(i2, j3), temp(i3, j1), temp(i3, j2), temp(i3, j3)};
  FormattedWrite(probe_row, probes).reals(values, 10).finish();
}

void write_probe_header(RecordSink& probes, real z1, real z2, real z3, real r1, real r2, real r3) {
  // The extra blank after the equals sign makes both labels 19 characters long, which lines up the
  // axial and radial values.
  static const Format axial("(1X,'Axial Positions =  ',3F9.3,' meters')");
  static const Format radial("(1X,'Radial Positions = ',3F9.3,' meters')");
  FreeRecord(probes).text(" ").finish();
  FreeRecord(probes).text(" ").finish();
  const real z[] = {z1, z2, z3};
  const real r[] = {r1, r2, r3};
  FormattedWrite(axial, probes).reals(z, 3).finish();
  FormattedWrite(radial, probes).reals(r, 3).finish();
}

void write_fixed_record(RecordSink& sink, real value) {
  static const Format one_value("(1X,F20.9)");
  FormattedWrite(one_value, sink).value(value).finish();
}

void write_scientific_record(RecordSink& sink, const real* values, int n) {
  static const Format scientific("(1X,8ES16.8)");
  // Checked before anything is written, so a bad count leaves no partial record; the upper limit
  // matches the repeat count in 8ES16.8.
  if (n < 1 || n > scientific_record_values) throw std::logic_error("write_scientific_record: 1 to 8 values");
  FormattedWrite(scientific, sink).reals(values, n).finish();
}

void write_wall_series_header(RecordSink& sink, const real (&depths)[3], real near_earth_r) {
  static const Format header("(1X,'Wall depths = ',3F10.3,' meters')");
  static const Format radius("(1X,'Near-earth radius = ',F10.4,' meters')");
  FormattedWrite(header, sink).reals(depths, 3).finish();
  FormattedWrite(radius, sink).value(near_earth_r).finish();
}

void write_wall_series_record(RecordSink& sink, real time, const real (&temps)[wall_series_values]) {
  // The 10 must follow wall_series_values; the array reference parameter already makes the
  // compiler reject any other length.
  static const Format row("(1X,F13.5,10F11.5)");
  FormattedWrite(row, sink).value(time).reals(temps, wall_series_values).finish();
}

// The record length depends on the magnitude: with the leading blank, 50 takes 12 characters and
// 5000 takes 16.
void write_total_energy(RecordSink& sink, real qtot_wall_heat) { FreeRecord(sink).value(qtot_wall_heat).finish(); }

void write_run_header(RecordSink& positions, std::string_view date, std::string_view time_of_day) {
  // Adjacent texts are joined without a blank, so the spacing between the items has to be part of
  // the literals.
  FreeRecord(positions).text("Date: ").text(date).text("    ").text("Time of day: ").text(time_of_day).finish();
}

void write_run_time(RecordSink& positions, real cpu_run_time) {
  FreeRecord(positions).text("  ").finish();
  FreeRecord(positions).text("Computer run time = ").value(cpu_run_time).text(" seconds").finish();
}

}  // namespace gshe
