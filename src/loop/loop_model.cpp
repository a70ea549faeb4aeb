#include "loop/loop_model.hpp"

#include <stdexcept>

namespace gshe {

real LoopModel::prescribed(int) const {
  throw std::logic_error("this loop model prescribes no value before its exchange");
}

}  // namespace gshe
