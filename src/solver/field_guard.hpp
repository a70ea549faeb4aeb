// The field guard: a check after every step that the new temperature field
// obeys the discrete maximum principle of the implicit scheme.
//
// Every interior equation makes its node a weighted mean, with non-negative
// weights, of its four neighbours, of the prescribed boundary temperatures it
// is linked to and of its own temperature at the end of the previous step:
// the hybrid weighting and the upstream flow term give non-negative neighbour
// coefficients, the boundary links are non-negative, apo is positive, and the
// only sources are those links, so ap is exactly the sum of the weights. Each
// line solve of the sweeps is such a mean with the neighbouring lines held,
// whether or not the iteration has converged, and the boundary nodes are
// copies or prescribed values. The new field therefore lies between the
// lowest and the highest of the previous field's interior and of the
// prescribed boundary temperatures of the step. Only rounding moves it
// outside: a little on every grid (the rounded ap is not exactly the sum of
// its weights), by far more where single precision loses terms of the
// equations (conductances many orders apart), which is the breakdown the
// guard stops.
#pragma once

#include "common/field.hpp"
#include "common/real.hpp"
#include "mesh/fields.hpp"

namespace gshe {

// How far, as a fraction of the largest magnitude of the bounds, the field
// may lie outside them: 8192 single-precision epsilons (2^-10 = 9.8e-4; 11.7 mK
// at 12 degrees C). Measured in epsilons on the first zero-load step from a
// uniform field, where round-off shows most, sound grids in single precision
// stay well below it: the bundled example reaches 267, 12 to 16 fluid volumes
// about 830, a 5 cm pipe with slow laminar flow 1330, the example's pipe at
// 487 m 2400. Breakdown starts near 7000 (20 fluid volumes: 6700; mu_fluid =
// 1.1e-6: 8600) and reaches millions; since the run holds the field to the
// bounds of the whole run so far (see widen), a breakdown that creeps a little
// every step is stopped once it has crept past the allowance. The double build
// keeps the same fraction: on all these grids it stays below a
// hundred-thousandth of it. The sweep's convergence tolerance adds nothing:
// every iterate is a weighted mean as above.
inline constexpr real field_guard_allowance = real(1.0 / 1024.0);

// Degrees C: the range the new field of a step must keep.
struct FieldBounds {
  real lo;  // lowest of the previous interior field and the prescribed boundary temperatures
  real hi;  // highest of them
};

// The lowest and highest temperature of the interior nodes of temp, several
// nodes at a time; bit for bit interior_bounds_reference, the same written
// plainly node by node (first node first; a bound moves on a strict
// comparison only).
FieldBounds interior_bounds(const Field& temp);
FieldBounds interior_bounds_reference(const Field& temp);

// The bounds of a step: temp_old over the interior nodes and the boundary
// temperatures of b where they are prescribed (those of the step's sources).
FieldBounds step_bounds(const Field& temp_old, const BoundaryLines& b);
// The same from interior_bounds(temp_old), found elsewhere (the lanes of a batch).
FieldBounds step_bounds(FieldBounds interior_of_temp_old, const BoundaryLines& b);

// The bounds of the run so far: the lowest and highest of a and b. By the
// principle above the field of every step lies within the bounds of all the
// steps before it and of the initial field, so the run checks each new
// field against this running range: a slow drift (rounding that adds a little
// heat every step) is caught as soon as it has added up past the allowance.
FieldBounds widen(FieldBounds a, FieldBounds b);

// What the guard found on the new field.
struct FieldCheck {
  bool sound;         // every node within [lo - allowance, hi + allowance]
  int i, j;           // the node furthest outside (the first that is not a number, if any)
  real value;         // degrees C, its temperature
  real excess;        // K, how far it lies beyond the nearer bound (NaN for a value that is not a number)
  real allowance;     // K, field_guard_allowance x max(|lo|, |hi|)
  FieldBounds bounds;  // degrees C, the bounds checked against
};

// Checks every node of temp, boundary and corner nodes included. One pass
// over the field when it is sound; no allocation, no I/O.
FieldCheck check_field(const Field& temp, FieldBounds bounds);

// What a pass over the interior nodes of a field found: their lowest and
// highest (of those that are numbers), and whether one is not a number.
struct InteriorRange {
  real lo, hi;     // degrees C
  bool unordered;  // an interior node is not a number
};
// The interior range of temp, node by node: the reference of the lanes' pass.
InteriorRange interior_range(const Field& temp);

// check_field of a field whose interior range is known (the lanes of a batch
// found it as they left the field): the interior by its range, the boundary
// and corner nodes one by one; where that finds the field unsound, the whole
// check_field, so that the result is always check_field's own.
FieldCheck check_field(const Field& temp, FieldBounds bounds, const InteriorRange& interior);

}  // namespace gshe
