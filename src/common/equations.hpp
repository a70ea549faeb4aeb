// The discretised equations of the temperature field. For an interior node
//   ap T(i,j) = aw T(i-1,j) + ae T(i+1,j) + as T(i,j-1) + an T(i,j+1) + bcon,
// with the linearised source (sc + sp T) volume folded into ap and bcon.
// Boundary nodes carry ap = 1 and zero in every other field for the whole run.
// The coefficients that do not change during a run carry a version stamp
// (Coefficients::stamp): whatever writes them takes them through fixed(),
// which renews it, and a solver prepared for one stamp knows its lines fit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/field.hpp"

namespace gshe {

// A field of the coefficients that stay the same for a whole run: read here
// like a Field, written only through Coefficients::fixed().
class FixedField {
 public:
  FixedField() = default;
  FixedField(int nz, int nr) : f_(nz, nr) {}

  real operator()(int i, int j) const { return f_(i, j); }
  int nz() const { return f_.nz(); }
  int nr() const { return f_.nr(); }
  std::size_t size() const { return f_.size(); }
  const real* data() const { return f_.data(); }
  const real* row(int j) const { return f_.row(j); }
  const Field& field() const { return f_; }

 private:
  friend struct Coefficients;
  Field f_;
};

// A version of a set of values: a number drawn afresh from one counter of the
// program whenever the values may change, so that two sets whose stamps are
// equal hold the same values. A copy keeps the stamp (its values are the
// same); a set moved from gets a new one (its values are gone).
class Stamp {
 public:
  Stamp() : value_(next()) {}
  Stamp(const Stamp&) = default;
  Stamp& operator=(const Stamp&) = default;
  Stamp(Stamp&& from) noexcept : value_(from.value_) { from.renew(); }
  Stamp& operator=(Stamp&& from) noexcept {
    value_ = from.value_;
    from.renew();
    return *this;
  }
  void renew() { value_ = next(); }
  std::uint64_t value() const { return value_; }

 private:
  static std::uint64_t next() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  std::uint64_t value_;
};

struct Coefficients {
  // Fixed for a run: the neighbour, centre and transient coefficients, which
  // the line solver prepares its lines for.
  FixedField aw;   // W/K, neighbour coefficient towards the west node (i-1, j)
  FixedField ae;   // W/K, towards the east node (i+1, j)
  FixedField as;   // W/K, towards the south node (i, j-1)
  FixedField an;   // W/K, towards the north node (i, j+1)
  FixedField ap;   // W/K, centre coefficient
  FixedField apo;  // W/K, heat capacity of the control volume over the time step
  // Renewed every step.
  Field bcon;  // W, constant part of the equation
  Field sc;    // W/m3, constant part of the linearised source
  Field sp;    // W/(m3 K), temperature coefficient of the linearised source, never positive

  Coefficients() = default;
  Coefficients(int nz, int nr)
      : aw(nz, nr), ae(nz, nr), as(nz, nr), an(nz, nr), ap(nz, nr), apo(nz, nr), bcon(nz, nr), sc(nz, nr),
        sp(nz, nr) {}

  // The fixed coefficients to write. Their stamp is renewed first, so a
  // solver prepared for the values before prepares again; the references are
  // for the writing at hand, not to be kept past a solve.
  struct Fixed {
    Field &aw, &ae, &as, &an, &ap, &apo;
  };
  Fixed fixed() {
    stamp_.renew();
    return {aw.f_, ae.f_, as.f_, an.f_, ap.f_, apo.f_};
  }
  // The version of the fixed coefficients: equal stamps, equal values.
  std::uint64_t stamp() const { return stamp_.value(); }

 private:
  Stamp stamp_;
};

// Diffusion conductances and flow strengths of the faces, fixed for the run.
// (i, j) of the z fields is the face between nodes (i-1, j) and (i, j); of the
// r fields the face between (i, j-1) and (i, j). Row i = 1 and column j = 1 hold 0.
struct Conductances {
  Field dz;  // W/K, axial diffusion conductance
  Field dr;  // W/K, radial diffusion conductance
  Field fz;  // W/K, axial flow strength, positive towards increasing i
  Field fr;  // W/K, radial flow strength, positive towards increasing j

  Conductances() = default;
  Conductances(int nz, int nr) : dz(nz, nr), dr(nz, nr), fz(nz, nr), fr(nz, nr) {}
};

}  // namespace gshe
