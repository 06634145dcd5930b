#include "control/LaserMark.h"

namespace tessline::control {
namespace {

// The inset leaves room for the outer half of the widest stroke.
constexpr double kInset = 3;

}  // namespace

std::vector<LaserMark::Step> LaserMark::drawing(Size bounds) {
  const Rect circle{kInset, kInset, bounds.width - 2 * kInset, bounds.height - 2 * kInset};
  return {
      {Step::Kind::stroke, circle, {0, 0, 0, 0.82}, 5},
      {Step::Kind::stroke, circle, {1, 1, 1, 1}, 2},
      {Step::Kind::fill, circle, {1.0, 0.16, 0.13, 1.0}, 0},
  };
}

}  // namespace tessline::control
