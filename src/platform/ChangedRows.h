#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessline::platform {

// The rows of a picture that may differ from the stream's previous picture: sorted, disjoint,
// non-touching spans [first, end), or every row (the first picture, a new size, new settings, or
// a source that cannot tell). Default-constructed it holds no row. A value type: copied freely,
// used on one thread at a time.
class ChangedRows {
 public:
  struct Span {
    int first = 0, end = 0;
    bool operator==(const Span&) const = default;
  };

  static ChangedRows every() {
    ChangedRows rows;
    rows.every_ = true;
    return rows;
  }

  bool isEvery() const { return every_; }
  bool isNone() const { return !every_ && spans_.empty(); }
  const std::vector<Span>& spans() const { return spans_; }

  void addEvery() {
    every_ = true;
    spans_.clear();
  }
  void add(int first, int end) {
    if (every_ || end <= first) return;
    // Merge with every span it overlaps or touches.
    auto it = std::lower_bound(spans_.begin(), spans_.end(), first,
                               [](const Span& span, int row) { return span.end < row; });
    auto last = it;
    while (last != spans_.end() && last->first <= end) {
      first = std::min(first, last->first);
      end = std::max(end, last->end);
      ++last;
    }
    it = spans_.erase(it, last);
    spans_.insert(it, Span{first, end});
  }
  void add(const ChangedRows& other) {
    if (other.every_) return addEvery();
    for (const Span& span : other.spans_) add(span.first, span.end);
  }

  // Whether a row in [first, end) changed.
  bool touches(int first, int end) const {
    if (every_) return end > first;
    auto it = std::lower_bound(spans_.begin(), spans_.end(), first,
                               [](const Span& span, int row) { return span.end <= row; });
    return it != spans_.end() && it->first < end && first < end;
  }
  // The number of changed rows of a picture `height` rows high.
  int count(int height) const {
    if (every_) return height;
    int rows = 0;
    for (const Span& span : spans_) rows += std::max(0, std::min(span.end, height) - std::max(span.first, 0));
    return rows;
  }

  // The rows of a picture scaled from `fromHeight` to `toHeight` rows whose pixels can depend on
  // these rows, when every target row samples at most `reach` source rows either side of where
  // it lies.
  ChangedRows scaled(int fromHeight, int toHeight, int reach) const {
    if (every_ || fromHeight <= 0 || toHeight <= 0) return every_ ? every() : ChangedRows{};
    const double factor = static_cast<double>(fromHeight) / toHeight;
    ChangedRows result;
    for (const Span& span : spans_) {
      const int first = static_cast<int>(std::floor((span.first - reach) / factor));
      const int end = static_cast<int>(std::ceil((span.end + reach) / factor));
      result.add(std::max(0, first), std::min(toHeight, end));
    }
    return result;
  }

  bool operator==(const ChangedRows&) const = default;

 private:
  bool every_ = false;
  std::vector<Span> spans_;
};

}  // namespace tessline::platform
