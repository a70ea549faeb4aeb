// Storage of the model's lines and fields.
//
// Line: a 1-based vector, entry k = 1..n.
// Field: an nz x nr array indexed (i, j) from 1; i along z fastest in memory,
// so entry (i, j) sits at offset (i - 1) + (j - 1) * nz and an axial line
// (fixed j) is contiguous.
#pragma once

#include <cstddef>
#include <vector>

#include "common/real.hpp"

namespace gshe {

class Line {
 public:
  Line() = default;
  explicit Line(int n) : data_(static_cast<std::size_t>(n), real(0)) {}

  real& operator()(int k) { return data_[static_cast<std::size_t>(k - 1)]; }
  real operator()(int k) const { return data_[static_cast<std::size_t>(k - 1)]; }

  int size() const { return static_cast<int>(data_.size()); }
  real* data() { return data_.data(); }
  const real* data() const { return data_.data(); }
  void fill(real v) { data_.assign(data_.size(), v); }

 private:
  std::vector<real> data_;
};

class Field {
 public:
  Field() = default;
  Field(int nz, int nr)
      : nz_(nz), nr_(nr), data_(static_cast<std::size_t>(nz) * static_cast<std::size_t>(nr), real(0)) {}

  real& operator()(int i, int j) { return data_[offset(i, j)]; }
  real operator()(int i, int j) const { return data_[offset(i, j)]; }

  int nz() const { return nz_; }
  int nr() const { return nr_; }
  std::size_t size() const { return data_.size(); }
  real* data() { return data_.data(); }
  const real* data() const { return data_.data(); }
  // The axial line j: entries (1..nz, j), contiguous.
  real* row(int j) { return data_.data() + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nz_); }
  const real* row(int j) const {
    return data_.data() + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nz_);
  }
  void fill(real v) { data_.assign(data_.size(), v); }

 private:
  std::size_t offset(int i, int j) const {
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nz_);
  }
  int nz_ = 0;
  int nr_ = 0;
  std::vector<real> data_;
};

}  // namespace gshe
