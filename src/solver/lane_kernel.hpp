// The sweeps of LaneSolver over its interleaved storage: solve()'s iteration
// with every value a Pack of lane_count lanes. This header is compiled into
// three translation units, for AVX-512 (-mavx512f) and AVX2 (-mavx2)
// processors and one portable; its kernel has internal linkage so that each
// keeps its own instructions. Each computes on register-wide parts of the
// packs (Part: a whole pack where it fits one register, else two or four
// parts side by side, so that the sweeps keep independent recurrences in
// flight and masks in registers), and moves the lanes' values in and out of
// the packs a part at a time, by transposes within registers. Besides the
// sweeps it forms each lane's bcon where asked to, and finds the interior
// range of each lane's field on entry and on leaving, for the field guard.
// All give the same bits: every operation is an IEEE addition, subtraction,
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
  // form_bcon: bcon formed in the lanes from each lane's sc, apo, volume and
  // field on entry (LaneProblem::volume), its boundary nodes from each lane's own.
  bool form_bcon = false;
  const Pack *apo = nullptr, *volume = nullptr;
  // Each lane's own bcon, sc and field (nz x nr reals in field layout; lanes
  // without a problem repeat the last one): gathered into bcon, temp and
  // previous first, the fields of the lanes in use written back at the end.
  const real* bcon_of[lane_count] = {};
  const real* sc_of[lane_count] = {};
  real* temp_of[lane_count] = {};
  const real* entry_of[lane_count] = {};  // the first guesses (temp_of's own where the fields are solved in place)
  int max_pairs[lane_count] = {};
  LaneOutcome* outcome = nullptr;  // one per lane in use
};

// Gathers, sweeps until every lane has stopped, scatters.
void lane_solve_avx512(const LaneKernelData& d);
void lane_solve_avx2(const LaneKernelData& d);
void lane_solve_portable(const LaneKernelData& d);

namespace {

// The widest register of the instructions this unit is compiled for, bytes.
#if defined(__AVX512F__)
inline constexpr std::size_t register_bytes = 64;
#elif defined(__AVX__)
inline constexpr std::size_t register_bytes = 32;
#else
inline constexpr std::size_t register_bytes = 16;
#endif
// The vector the sweeps compute on: a whole pack, or a register's width of it.
inline constexpr std::size_t part_bytes = sizeof(Pack) < register_bytes ? sizeof(Pack) : register_bytes;
// (may_alias: a pack's storage is read and written as its parts)
using Part = real __attribute__((vector_size(part_bytes), may_alias));
inline constexpr int part_lanes = int(part_bytes / sizeof(real));  // lanes of a part: 2, 4 or 8
inline constexpr int pack_parts = lane_count / part_lanes;

// part_lanes parts of part_lanes values transposed: value c of part l becomes
// value l of part c. Rounds of two-part shuffles, which the processor does
// within registers; the values are moved, never computed.
template <class V, int width>
inline void transpose(V (&r)[width]) {
  if constexpr (width == 8) {
    V t[8], s[8];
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
  } else if constexpr (width == 4) {
    const V a = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);  // r0[0] r1[0] r0[2] r1[2]
    const V b = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);  // r0[1] r1[1] r0[3] r1[3]
    const V c = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
    const V d = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
    r[0] = __builtin_shufflevector(a, c, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(b, d, 0, 1, 4, 5);
    r[2] = __builtin_shufflevector(a, c, 2, 3, 6, 7);
    r[3] = __builtin_shufflevector(b, d, 2, 3, 6, 7);
  } else {
    static_assert(width == 2);
    const V a = __builtin_shufflevector(r[0], r[1], 0, 2);
    r[1] = __builtin_shufflevector(r[0], r[1], 1, 3);
    r[0] = a;
  }
}

// Part g of pack p.
inline Part& part_of(Pack& p, int g) { return reinterpret_cast<Part*>(&p)[g]; }
inline const Part& part_of(const Pack& p, int g) { return reinterpret_cast<const Part*>(&p)[g]; }

// Pack k of `to` (and of `also`, if given) from value k of every lane's reals:
// part_lanes nodes at a time, each part of their packs by a transpose of
// part_lanes lanes' values.
inline void gather(Pack* to, Pack* also, const real* const (&lanes_from)[lane_count], std::size_t n) {
  // (a local copy: the stores through parts may alias the caller's pointers,
  // which the compiler would otherwise load again for every part)
  const real* from[lane_count];
  for (int l = 0; l < lane_count; ++l) from[l] = lanes_from[l];
  std::size_t k = 0;
  for (; k + part_lanes <= n; k += part_lanes) {
    for (int g = 0; g < pack_parts; ++g) {
      Part r[part_lanes];
#pragma GCC unroll 8
      for (int c = 0; c < part_lanes; ++c) std::memcpy(&r[c], from[g * part_lanes + c] + k, sizeof(Part));
      transpose(r);
#pragma GCC unroll 8
      for (int c = 0; c < part_lanes; ++c) {
        part_of(to[k + std::size_t(c)], g) = r[c];
        if (also) part_of(also[k + std::size_t(c)], g) = r[c];
      }
    }
  }
  for (; k < n; ++k) {
    Pack v;
    for (int l = 0; l < lane_count; ++l) v[l] = from[l][k];
    to[k] = v;
    if (also) also[k] = v;
  }
}

// Value k of the first `lanes` lanes' reals from pack k of `from`; each(k)
// is called for every k in increasing order, just before pack k is read.
template <class Each>
inline void scatter(real* const (&lanes_to)[lane_count], const Pack* from, std::size_t n, int lanes, Each&& each) {
  lanes = lanes < lane_count ? lanes : lane_count;
  real* to[lane_count];  // (a local copy, as in gather)
  for (int l = 0; l < lane_count; ++l) to[l] = lanes_to[l];
  std::size_t k = 0;
  for (; k + part_lanes <= n; k += part_lanes) {
    for (int c = 0; c < part_lanes; ++c) each(k + std::size_t(c));
    for (int g = 0; g * part_lanes < lanes; ++g) {
      Part r[part_lanes];
#pragma GCC unroll 8
      for (int c = 0; c < part_lanes; ++c) r[c] = part_of(from[k + std::size_t(c)], g);
      transpose(r);
#pragma GCC unroll 8
      for (int c = 0; c < part_lanes; ++c)
        if (g * part_lanes + c < lanes) std::memcpy(to[g * part_lanes + c] + k, &r[c], sizeof(Part));
    }
  }
  for (; k < n; ++k) {
    each(k);
    const Pack v = from[k];
    for (int l = 0; l < lanes; ++l) to[l][k] = v[l];
  }
}

// A pack's lane_count values as `parts` vectors V side by side (V = Part),
// each operation done part by part on the same lanes (a pack wider than the
// registers the compiler would split itself, taking masks and selections
// through memory). Only loads, stores and lane-wise operations: the bits are
// those of the pack's own arithmetic.
template <class V>
struct Wide {
  static constexpr int parts = sizeof(Pack) / sizeof(V);
  static constexpr int width = lane_count / parts;  // lanes per part
  using Mask = decltype(V{} > V{});                 // -1 (every bit set) where true, 0 where false
  static_assert(parts * sizeof(V) == sizeof(Pack));
  V v[parts];

  static Wide load(const Pack& p) {
    Wide w;
    for (int h = 0; h < parts; ++h) w.v[h] = reinterpret_cast<const V*>(&p)[h];
    return w;
  }
  void store(Pack& p) const {
    for (int h = 0; h < parts; ++h) reinterpret_cast<V*>(&p)[h] = v[h];
  }
  real lane(int l) const { return v[l / width][l % width]; }
};

template <class V>
struct WideMask {
  typename Wide<V>::Mask m[Wide<V>::parts];
  bool lane(int l) const { return m[l / Wide<V>::width][l % Wide<V>::width] != 0; }
  void set(int l, bool on) { m[l / Wide<V>::width][l % Wide<V>::width] = on ? -1 : 0; }
};

#define GSHE_WIDE_OP(op)                                               \
  template <class V>                                                   \
  inline Wide<V> operator op(const Wide<V>& a, const Wide<V>& b) {     \
    Wide<V> r;                                                         \
    for (int h = 0; h < Wide<V>::parts; ++h) r.v[h] = a.v[h] op b.v[h]; \
    return r;                                                          \
  }
GSHE_WIDE_OP(+)
GSHE_WIDE_OP(-)
GSHE_WIDE_OP(*)
GSHE_WIDE_OP(/)
#undef GSHE_WIDE_OP

// `on ? a : b`, lane by lane.
template <class V>
inline Wide<V> select(const WideMask<V>& on, const Wide<V>& a, const Wide<V>& b) {
  Wide<V> r;
  for (int h = 0; h < Wide<V>::parts; ++h) r.v[h] = on.m[h] ? a.v[h] : b.v[h];
  return r;
}

// `largest` after a change of `value` from `before`, lane by lane as solve():
// a plain maximum; a change that is not a number sets its lane in `unordered`
// beside it, off the maximum's chain.
template <class V>
inline Wide<V> widest(const Wide<V>& largest, WideMask<V>& unordered, const Wide<V>& value, const Wide<V>& before) {
  using Mask = typename Wide<V>::Mask;
  using Bits = std::remove_cvref_t<decltype(Mask{}[0])>;
  const Mask magnitude_bits = Mask{} + std::numeric_limits<Bits>::max();  // all bits but the sign: |x|
  Wide<V> r;
  for (int h = 0; h < Wide<V>::parts; ++h) {
    const V change = reinterpret_cast<V>(reinterpret_cast<Mask>(value.v[h] - before.v[h]) & magnitude_bits);
    r.v[h] = change > largest.v[h] ? change : largest.v[h];
    unordered.m[h] |= change != change;
  }
  return r;
}

template <class V>
inline void lane_sweeps(const LaneKernelData& d) {
  using W = Wide<V>;
  const auto at = [](const Pack& p) { return W::load(p); };

  const int nz = d.nz;
  const int nr = d.nr;
  const std::size_t snz = static_cast<std::size_t>(nz);
  Pack* const t = d.temp;
  Pack* const prev = d.previous;
  const Pack* const bcon = d.bcon;
  Pack* const q = d.q;
  WideMask<V> active = {};  // lanes still iterating
  for (int l = 0; l < d.lanes; ++l) active.set(l, true);

  for (int pairs = 1;; ++pairs) {
    W largest = {};
    WideMask<V> unordered = {};  // lanes with a change that was not a number
    // The field keeps a value only in the lanes still iterating; the change counts in every lane.
    const auto put = [&](std::size_t k, const W& value) {
      select(active, value, at(t[k])).store(t[k]);
    };
    const auto settle = [&](std::size_t k, const W& value) {
      largest = widest(largest, unordered, value, at(prev[k]));
      value.store(prev[k]);
    };

    // Radial sweep: line i, nodes (i, 1..nr), stride nz in the field.
    for (int i = 2; i <= nz - 1; ++i) {
      const RadialPacks* n = d.radial + static_cast<std::size_t>(i - 2) * static_cast<std::size_t>(nr);
      const std::size_t base = static_cast<std::size_t>(i - 1);
      {
        const std::size_t k0 = base;
        const W dd = (at(n[0].ae) * at(t[k0 + 1]) + at(n[0].aw) * at(t[k0 - 1])) + at(bcon[k0]);
        (dd / at(n[0].den)).store(q[0]);
      }
      W qk = at(q[0]);
      for (int k = 1; k < nr; ++k) {
        const std::size_t node = base + static_cast<std::size_t>(k) * snz;
        const W dd = (at(n[k].ae) * at(t[node + 1]) + at(n[k].aw) * at(t[node - 1])) + at(bcon[node]);
        qk = (at(n[k].c) * qk + dd) / at(n[k].den);
        qk.store(q[k]);
      }
      W v = qk;
      std::size_t node = base + static_cast<std::size_t>(nr - 1) * snz;
      put(node, v);
      settle(node, v);
      for (int k = nr - 2; k >= 0; --k) {
        node -= snz;
        v = at(n[k].p) * v + at(q[k]);
        put(node, v);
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
      const Pack* const den = d.axial_den + static_cast<std::size_t>(j - 2) * snz;
      const Pack* const p = d.axial_p + static_cast<std::size_t>(j - 2) * snz;
      W qk = ((at(an[0]) * at(north[0]) + at(as[0]) * at(south[0])) + at(bc[0])) / at(den[0]);
      qk.store(q[0]);
      for (int k = 1; k < nz; ++k) {
        const W dd = (at(an[k]) * at(north[k]) + at(as[k]) * at(south[k])) + at(bc[k]);
        qk = (at(aw[k]) * qk + dd) / at(den[k]);
        qk.store(q[k]);
      }
      W v = qk;
      for (int k = nz - 1;; --k) {
        put(off + std::size_t(k), v);
        settle(off + std::size_t(k), v);
        if (k == 0) break;
        v = at(p[k - 1]) * v + at(q[k - 1]);
      }
    }

    // A lane ends where solve() would return or throw.
    bool any = false;
    for (int l = 0; l < d.lanes; ++l) {
      if (!active.lane(l)) continue;
      const real change = largest.lane(l);
      if (unordered.lane(l) || !(change > convergence_tolerance)) {
        d.outcome[l] = LaneOutcome{pairs, true, 0};
        active.set(l, false);
      } else if (pairs >= d.max_pairs[l]) {
        d.outcome[l] = LaneOutcome{pairs, false, change};
        active.set(l, false);
      } else {
        any = true;
      }
    }
    if (!any) return;
  }
}

// The interior range of every lane's field, node by node in the order of
// interior_bounds_reference: the lowest and highest start from node (2, 2)
// and move on a strict comparison only, so that each lane's are bit for bit
// those of that pass, and of interior_range, over its own field. `take` is
// given the interior nodes in that order (j = 2..nr-1, then i = 2..nz-1).
template <class V>
struct RangeScan {
  using W = Wide<V>;
  W lo, hi;
  WideMask<V> unordered = {};
  RangeScan(const Pack* t, int nz) : lo(W::load(t[static_cast<std::size_t>(nz) + 1])), hi(lo) {}
  void take(const W& v) {
    for (int h = 0; h < W::parts; ++h) {
      lo.v[h] = v.v[h] < lo.v[h] ? v.v[h] : lo.v[h];
      hi.v[h] = v.v[h] > hi.v[h] ? v.v[h] : hi.v[h];
      unordered.m[h] |= v.v[h] != v.v[h];
    }
  }
  void finish(int lanes, InteriorRange* range) const {
    // (through packs: a lane picked from the running values would keep them in memory)
    Pack lows, highs, nans;
    lo.store(lows);
    hi.store(highs);
    select(unordered, W::load(Pack{} + 1), W::load(Pack{})).store(nans);
    for (int l = 0; l < lanes; ++l) range[l] = InteriorRange{lows[l], highs[l], nans[l] != 0};
  }
};

// The interior range of every lane's field t (in field layout).
template <class V>
inline void interior_ranges(const Pack* t, int nz, int nr, int lanes, InteriorRange* range) {
  const std::size_t snz = static_cast<std::size_t>(nz);
  RangeScan<V> scan(t, nz);
  for (int j = 2; j <= nr - 1; ++j) {
    const Pack* row = t + static_cast<std::size_t>(j - 1) * snz;
    for (int i = 2; i <= nz - 1; ++i) scan.take(Wide<V>::load(row[i - 1]));
  }
  scan.finish(lanes, range);
}

// bcon of every lane as constant_parts forms it, from sc (gathered into
// d.bcon), apo, the volumes and the field on entry: sc volume + apo temp_old
// on the interior nodes, each lane its own arithmetic; the boundary nodes,
// which constant_parts leaves, from each lane's own bcon. The same pass over
// the interior finds the interior range of the field on entry (as
// interior_ranges would).
template <class V>
inline void form_bcon(const LaneKernelData& d, InteriorRange* entry) {
  using W = Wide<V>;
  const int nz = d.nz, nr = d.nr;
  const std::size_t snz = static_cast<std::size_t>(nz);
  RangeScan<V> scan(d.temp, nz);
  for (int j = 2; j <= nr - 1; ++j) {
    const std::size_t row = static_cast<std::size_t>(j - 1) * snz;
    for (std::size_t k = row + 1; k < row + snz - 1; ++k) {
      const W told = W::load(d.temp[k]);
      scan.take(told);
      (W::load(d.bcon[k]) * W::load(d.volume[k]) + W::load(d.apo[k]) * told).store(d.bcon[k]);
    }
  }
  scan.finish(d.lanes, entry);
  const auto own = [&](std::size_t k) {
    for (int l = 0; l < lane_count; ++l) d.bcon[k][l] = d.bcon_of[l][k];
  };
  for (const int j : {1, nr}) {
    const std::size_t row = static_cast<std::size_t>(j - 1) * snz;
    for (std::size_t k = row; k < row + snz; ++k) own(k);
  }
  for (int j = 2; j <= nr - 1; ++j) {
    own(static_cast<std::size_t>(j - 1) * snz);
    own(static_cast<std::size_t>(j) * snz - 1);
  }
}

// The field of every lane written back (scatter), and the interior range of
// the field left found in the same pass: node k at (i, j), 0-based, the
// interior nodes taken in field order as interior_ranges takes them.
template <class V>
inline void scatter_ranged(const LaneKernelData& d, InteriorRange* left) {
  RangeScan<V> scan(d.temp, d.nz);
  int i = 0, j = 0;
  const std::size_t n = static_cast<std::size_t>(d.nz) * static_cast<std::size_t>(d.nr);
  scatter(d.temp_of, d.temp, n, d.lanes, [&](std::size_t k) {
    if (i > 0 && i < d.nz - 1 && j > 0 && j < d.nr - 1) scan.take(Wide<V>::load(d.temp[k]));
    if (++i == d.nz) i = 0, ++j;
  });
  scan.finish(d.lanes, left);
}

inline void lane_solve(const LaneKernelData& d) {
  const std::size_t n = static_cast<std::size_t>(d.nz) * static_cast<std::size_t>(d.nr);
  gather(d.temp, d.previous, d.entry_of, n);
  InteriorRange range[lane_count];
  if (d.form_bcon) {
    gather(d.bcon, nullptr, d.sc_of, n);
    form_bcon<Part>(d, range);
  } else {
    gather(d.bcon, nullptr, d.bcon_of, n);
    interior_ranges<Part>(d.temp, d.nz, d.nr, d.lanes, range);
  }
  lane_sweeps<Part>(d);
  for (int l = 0; l < d.lanes; ++l) d.outcome[l].entry = {range[l].lo, range[l].hi};
  scatter_ranged<Part>(d, range);
  for (int l = 0; l < d.lanes; ++l) {
    d.outcome[l].left = range[l];
    d.outcome[l].ranged = true;
  }
}

}  // namespace
}  // namespace gshe
