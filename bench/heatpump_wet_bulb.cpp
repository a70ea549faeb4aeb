// The indoor wet-bulb search: guess by guess against skipping ahead, over
// ordinary indoor states (dry bulb 18 to 30 degrees C, humidity ratio 0.005 to 0.015).
#include <benchmark/benchmark.h>

#include <vector>

#include "heatpump/psychrometrics.hpp"

namespace {

struct State {
  gshe::real db, w;
};

std::vector<State> indoor_states() {
  std::vector<State> states;
  for (int a = 0; a < 7; ++a) {
    for (int b = 0; b < 6; ++b) states.push_back({gshe::real(18 + 2 * a), gshe::real(0.005 + 0.002 * b)});
  }
  return states;
}

template <gshe::WetBulb (*search)(gshe::real, gshe::real)>
void run(benchmark::State& bench) {
  const std::vector<State> states = indoor_states();
  std::size_t k = 0;
  for (auto _ : bench) {
    const State& s = states[k];
    k = (k + 1) % states.size();
    benchmark::DoNotOptimize(search(s.db, s.w));
  }
}

void BM_WetBulbPlain(benchmark::State& bench) { run<gshe::wet_bulb_plain>(bench); }
void BM_WetBulbSkipping(benchmark::State& bench) { run<gshe::wet_bulb>(bench); }
// The give-up path: a wet bulb below freezing.
void BM_WetBulbBelowFreezing(benchmark::State& bench) {
  for (auto _ : bench) benchmark::DoNotOptimize(gshe::wet_bulb(gshe::real(5), gshe::real(0.0001)));
}

BENCHMARK(BM_WetBulbPlain);
BENCHMARK(BM_WetBulbSkipping);
BENCHMARK(BM_WetBulbBelowFreezing);

}  // namespace
