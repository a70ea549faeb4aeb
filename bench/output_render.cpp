// Rendering speed of the result records: single F9.2 fields, one dump row of
// 102 temperatures, a full 32 x 45 field dump and one probe record.
#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <vector>

#include "output/format.hpp"
#include "output/number.hpp"
#include "output/writers.hpp"

namespace {

using gshe::real;

// Takes records and keeps only their total length.
class CountingSink : public gshe::RecordSink {
 public:
  // Adds two to the length of each record, so one of 10 characters counts as 12.
  void record(std::string_view chars) override { characters += chars.size() + 2; }
  std::size_t characters = 0;
};

// The fixed seed gives the same n values on every call, so repeated runs format the same numbers.
std::vector<real> temperatures(int n) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-5.0f, 60.0f);
  std::vector<real> t(static_cast<std::size_t>(n));
  for (auto& v : t) v = static_cast<real>(u(rng));
  return t;
}

void BM_FixedFieldF92(benchmark::State& state) {
  const auto t = temperatures(1024);
  // Exactly the field width of 9, with no room for a terminator, so it must not be used as a C
  // string.
  char field[9];
  for (auto _ : state) {
    for (const real v : t) {
      gshe::put_fixed(field, 9, 2, v);
      benchmark::DoNotOptimize(field);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(t.size()));
}
BENCHMARK(BM_FixedFieldF92);

void BM_ToCharsFixed2(benchmark::State& state) {  // the reference conversion, for comparison
  const auto t = temperatures(1024);
  // Ample: values from -5 to 60 with two decimals take at most five characters, as in "-5.00".
  char text[64];
  for (auto _ : state) {
    for (const real v : t) {
      auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2);
      benchmark::DoNotOptimize(r.ptr);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(t.size()));
}
BENCHMARK(BM_ToCharsFixed2);

void BM_DumpRow102(benchmark::State& state) {
  // Built before the timed loop, so constructing the format is not part of the measured time.
  static const gshe::Format row("(1X,F8.4,102F9.2)");
  const auto t = temperatures(102);
  CountingSink sink;
  for (auto _ : state) gshe::FormattedWrite(row, sink).value(real(0.0137f)).reals(t.data(), 102).finish();
  benchmark::DoNotOptimize(sink.characters);
  // 103 values a row: the leading F8.4 one and the 102 temperatures.
  state.SetItemsProcessed(state.iterations() * 103);
}
BENCHMARK(BM_DumpRow102);

void BM_FullDump32x45(benchmark::State& state) {
  const int nz = 32;
  const int nr = 45;
  gshe::Line z(nz);
  gshe::Line r(nr);
  for (int i = 1; i <= nz; ++i) z(i) = static_cast<real>(i) * real(3.125f);
  for (int j = 1; j <= nr; ++j) r(j) = static_cast<real>(j) * real(0.05f);
  gshe::Field temp(nz, nr);
  const auto t = temperatures(nz * nr);
  // Fills the field with i running fastest: node (2, 3) takes t[2 * 32 + 1] = t[65], and the last
  // node (32, 45) takes t[1439], the end of the array.
  for (int j = 1; j <= nr; ++j)
    for (int i = 1; i <= nz; ++i) temp(i, j) = t[static_cast<std::size_t>((j - 1) * nz + (i - 1))];
  CountingSink sink;
  for (auto _ : state) gshe::write_field_dump(sink, nz, nr, real(12), z, r, temp);
  benchmark::DoNotOptimize(sink.characters);
  // Counts 33 * 46 = 1518 values a dump: 1440 temperatures, 32 z and 45 r positions, and the time.
  state.SetItemsProcessed(state.iterations() * (nz + 1) * (nr + 1));
}
BENCHMARK(BM_FullDump32x45);

void BM_ProbeRecord(benchmark::State& state) {
  gshe::Field temp(32, 45);
  const auto t = temperatures(32 * 45);
  for (int j = 1; j <= 45; ++j)
    for (int i = 1; i <= 32; ++i) temp(i, j) = t[static_cast<std::size_t>((j - 1) * 32 + (i - 1))];
  CountingSink sink;
  // The i indices 3, 16, 29 and the j indices 2, 12, 30 must stay within the 32 x 45 field if its
  // size is changed.
  for (auto _ : state) gshe::write_probe_record(sink, 3, 16, 29, 2, 12, 30, real(8760), temp);
  benchmark::DoNotOptimize(sink.characters);
}
BENCHMARK(BM_ProbeRecord);

}  // namespace
