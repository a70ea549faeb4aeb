// The sweeps of LaneSolver over its interleaved storage: solve()'s iteration
// with every value a Pack of lane_count lanes. This header is compiled into
// three translation units, for AVX-512 (-mavx512f) and AVX2 (-mavx2)
// processors and one portable; its kernel has internal linkage so that each
// keeps its own instructions. All give the same bits: every operation is an IEEE addition, subtraction,
// multiplication, division, comparison or selection on each lane alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "solver/lane_solver.hpp"

namespace gshe {

// A node of a radial line, as LineSolver keeps it, one lane each.
struct RadialPacks {
  Pack c, den, p, ae, aw;
};

// Everything the kernel reads and writes; the packed arrays are LaneSolver's.
struct LaneKernelData {
  int nz = 0, nr = 0;
  int lanes = 0;  // lanes that hold a problem, from lane 0
  const RadialPacks* radial = nullptr;
  const Pack *axial_den = nullptr, *axial_p = nullptr;
  const Pack *an = nullptr, *as = nullptr, *aw = nullptr;
  Pack *bcon = nullptr, *temp = nullptr, *previous = nullptr, *q = nullptr;
  // Each lane's own bcon and field (nz x nr reals in field layout; lanes
  // without a problem repeat the last one): gathered into bcon, temp and
  // previous first, the fields of the lanes in use written back at the end.
  const real* bcon_of[lane_count] = {};
  real* temp_of[lane_count] = {};
  int max_pairs[lane_count] = {};
  LaneOutcome* outcome = nullptr;  // one per lane in use
};

// Gathers, sweeps until every lane has stopped, scatters.
void lane_solve_avx512(const LaneKernelData& d);
void lane_solve_avx2(const LaneKernelData& d);
void lane_solve_portable(const LaneKernelData& d);

namespace {

// Eight packs of eight values transposed: value c of pack l becomes value l
// of pack c. Three rounds of two-pack shuffles, which the processor does
// within registers; the values are moved, never computed.
inline void transpose(Pack (&r)[lane_count]) {
  static_assert(lane_count == 8);
  Pack t[8], s[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int k = 0; k < 8; k += 4) {
    s[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    s[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    s[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    s[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = __builtin_shufflevector(s[k], s[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[k + 4] = __builtin_shufflevector(s[k], s[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// The widest register of the instructions this unit is compiled for, bytes.
#if defined(__AVX512F__)
inline constexpr std::size_t register_bytes = 64;
#elif defined(__AVX__)
inline constexpr std::size_t register_bytes = 32;
#else
inline constexpr std::size_t register_bytes = 16;
#endif
// Transposes pay where a pack fills one register; elsewhere the compiler
// would spread its shuffles over memory, and value-by-value copies are faster.
inline constexpr bool transposing = sizeof(Pack) <= register_bytes;

// Pack k of `to` (and of `also`, if given) from value k of every lane's reals.
inline void gather(Pack* to, Pack* also, const real* const (&from)[lane_count], std::size_t n) {
  std::size_t k = 0;
  for (; transposing && k + lane_count <= n; k += lane_count) {
    Pack r[lane_count];
    for (int l = 0; l < lane_count; ++l) std::memcpy(&r[l], from[l] + k, sizeof(Pack));
    transpose(r);
    for (int c = 0; c < lane_count; ++c) {
      to[k + std::size_t(c)] = r[c];
      if (also) also[k + std::size_t(c)] = r[c];
    }
  }
  for (; k < n; ++k) {
    Pack v;
    for (int l = 0; l < lane_count; ++l) v[l] = from[l][k];
    to[k] = v;
    if (also) also[k] = v;
  }
}

// Value k of the first `lanes` lanes' reals from pack k of `from`.
inline void scatter(real* const (&to)[lane_count], const Pack* from, std::size_t n, int lanes) {
  lanes = lanes < lane_count ? lanes : lane_count;
  std::size_t k = 0;
  for (; transposing && k + lane_count <= n; k += lane_count) {
    Pack r[lane_count];
    for (int c = 0; c < lane_count; ++c) r[c] = from[k + std::size_t(c)];
    transpose(r);
    for (int l = 0; l < lanes; ++l) std::memcpy(to[l] + k, &r[l], sizeof(Pack));
  }
  for (; k < n; ++k) {
    const Pack v = from[k];
    for (int l = 0; l < lanes; ++l) to[l][k] = v[l];
  }
}

inline void lane_sweeps(const LaneKernelData& d) {
  using Mask = decltype(Pack{} > Pack{});  // -1 (every bit set) where true, 0 where false
  using Bits = std::remove_cvref_t<decltype(Mask{}[0])>;
  const Mask magnitude_bits = Mask{} + std::numeric_limits<Bits>::max();  // all bits but the sign: |x|

  const int nz = d.nz;
  const int nr = d.nr;
  const std::size_t snz = static_cast<std::size_t>(nz);
  Pack* const t = d.temp;
  Pack* const prev = d.previous;
  const Pack* const bcon = d.bcon;
  Pack* const q = d.q;
  Mask active = {};  // lanes still iterating
  for (int l = 0; l < d.lanes; ++l) active[l] = -1;

  for (int pairs = 1;; ++pairs) {
    Pack largest = {};
    // As solve(): the larger change wins, a change that is not a number wins and stays.
    const auto settle = [&](std::size_t at, const Pack& value) {
      const Pack change = reinterpret_cast<Pack>(reinterpret_cast<Mask>(value - prev[at]) & magnitude_bits);
      largest = ((change > largest) | (change != change)) ? change : largest;
      prev[at] = value;
    };

    // Radial sweep: line i, nodes (i, 1..nr), stride nz in the field.
    for (int i = 2; i <= nz - 1; ++i) {
      const RadialPacks* n = d.radial + static_cast<std::size_t>(i - 2) * static_cast<std::size_t>(nr);
      const std::size_t base = static_cast<std::size_t>(i - 1);
      {
        const std::size_t at = base;
        const Pack dd = (n[0].ae * t[at + 1] + n[0].aw * t[at - 1]) + bcon[at];
        q[0] = dd / n[0].den;
      }
      for (int k = 1; k < nr; ++k) {
        const std::size_t at = base + static_cast<std::size_t>(k) * snz;
        const Pack dd = (n[k].ae * t[at + 1] + n[k].aw * t[at - 1]) + bcon[at];
        q[k] = (n[k].c * q[k - 1] + dd) / n[k].den;
      }
      Pack v = q[nr - 1];
      std::size_t at = base + static_cast<std::size_t>(nr - 1) * snz;
      t[at] = active ? v : t[at];
      settle(at, v);
      for (int k = nr - 2; k >= 0; --k) {
        at -= snz;
        v = n[k].p * v + q[k];
        t[at] = active ? v : t[at];
      }
      settle(base, v);
    }

    // Axial sweep: line j, nodes (1..nz, j), contiguous.
    for (int j = 2; j <= nr - 1; ++j) {
      const std::size_t off = static_cast<std::size_t>(j - 1) * snz;
      const Pack* const an = d.an + off;
      const Pack* const as = d.as + off;
      const Pack* const aw = d.aw + off;
      const Pack* const bc = bcon + off;
      const Pack* const north = t + off + snz;
      const Pack* const south = t + off - snz;
      Pack* const line = t + off;
      Pack* const before = prev + off;
      const Pack* const den = d.axial_den + static_cast<std::size_t>(j - 2) * snz;
      const Pack* const p = d.axial_p + static_cast<std::size_t>(j - 2) * snz;
      q[0] = ((an[0] * north[0] + as[0] * south[0]) + bc[0]) / den[0];
      for (int k = 1; k < nz; ++k) {
        const Pack dd = (an[k] * north[k] + as[k] * south[k]) + bc[k];
        q[k] = (aw[k] * q[k - 1] + dd) / den[k];
      }
      Pack v = q[nz - 1];
      for (int k = nz - 1;; --k) {
        line[k] = active ? v : line[k];
        const Pack change = reinterpret_cast<Pack>(reinterpret_cast<Mask>(v - before[k]) & magnitude_bits);
        largest = ((change > largest) | (change != change)) ? change : largest;
        before[k] = v;
        if (k == 0) break;
        v = p[k - 1] * v + q[k - 1];
      }
    }

    // A lane ends where solve() would return or throw.
    bool any = false;
    for (int l = 0; l < d.lanes; ++l) {
      if (!active[l]) continue;
      const real change = largest[l];
      if (!(change > convergence_tolerance)) {
        d.outcome[l] = LaneOutcome{pairs, true, 0};
        active[l] = 0;
      } else if (pairs >= d.max_pairs[l]) {
        d.outcome[l] = LaneOutcome{pairs, false, change};
        active[l] = 0;
      } else {
        any = true;
      }
    }
    if (!any) return;
  }
}

inline void lane_solve(const LaneKernelData& d) {
  const std::size_t n = static_cast<std::size_t>(d.nz) * static_cast<std::size_t>(d.nr);
  gather(d.bcon, nullptr, d.bcon_of, n);
  gather(d.temp, d.previous, d.temp_of, n);
  lane_sweeps(d);
  scatter(d.temp_of, d.temp, n, d.lanes);
}

}  // namespace
}  // namespace gshe
