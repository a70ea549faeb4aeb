/*
 * Makes both optional hooks throw, so a model overrides just the one its coupling calls, if any.
 */
#include "loop/loop_model.hpp"

#include <stdexcept>

namespace gshe {

real LoopModel::prescribed(int) const {
  throw std::logic_error("this loop model prescribes no value before its exchange");
}

real LoopModel::settle(int, const StepLine&) {
  throw std::logic_error("this loop model is not coupled within its step");
}

}  // namespace gshe
