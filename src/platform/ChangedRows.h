#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace tessline::platform {

// The rows of a picture that may differ from the stream's previous picture: sorted, disjoint,
// non-touching spans [first, end), or every row (the first picture, a new size, new settings, or
// a source that cannot tell). Default-constructed it holds no row. Each span also bounds the
// columns [left, right) that changed in it, every column unless the source said less; spans that
// merge take the union of their columns. A value type: copied freely, used on one thread at a time.
class ChangedRows {
 public:
  static constexpr int everyColumn = INT_MAX;
  struct Span {
    int first = 0, end = 0;
    int left = 0, right = everyColumn;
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
  // Rows [first, end), every column of them.
  void add(int first, int end) { add(first, end, 0, everyColumn); }
  // Rows [first, end), columns [left, right) of them.
  void add(int first, int end, int left, int right) {
    if (every_ || end <= first || right <= left) return;
    // Merge with every span it overlaps or touches.
    auto it = std::lower_bound(spans_.begin(), spans_.end(), first,
                               [](const Span& span, int row) { return span.end < row; });
    auto last = it;
    while (last != spans_.end() && last->first <= end) {
      first = std::min(first, last->first);
      end = std::max(end, last->end);
      left = std::min(left, last->left);
      right = std::max(right, last->right);
      ++last;
    }
    it = spans_.erase(it, last);
    spans_.insert(it, Span{first, end, left, right});
  }
  void add(const ChangedRows& other) {
    if (other.every_) return addEvery();
    for (const Span& span : other.spans_) add(span.first, span.end, span.left, span.right);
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
  // it lies. Every column of them: the width may have been scaled too.
  ChangedRows scaled(int fromHeight, int toHeight, int reach) const {
    return scaled(1, fromHeight, 1, toHeight, -1, reach);
  }
  // The same for rows and columns, a target column sampling at most `columnReach` source
  // columns either side (a negative reach: every column).
  ChangedRows scaled(int fromWidth, int fromHeight, int toWidth, int toHeight, int columnReach, int rowReach) const {
    if (every_ || fromHeight <= 0 || toHeight <= 0 || fromWidth <= 0 || toWidth <= 0) {
      return every_ ? every() : ChangedRows{};
    }
    const auto map = [](int first, int end, int from, int to, int reach) {
      const double factor = static_cast<double>(from) / to;
      return Span{std::max(0, static_cast<int>(std::floor((first - reach) / factor))),
                  std::min(to, static_cast<int>(std::ceil((end + reach) / factor)))};
    };
    ChangedRows result;
    for (const Span& span : spans_) {
      const Span rows = map(span.first, span.end, fromHeight, toHeight, rowReach);
      Span columns{0, everyColumn};
      if (columnReach >= 0 && span.right != everyColumn) {
        columns = map(span.left, span.right, fromWidth, toWidth, columnReach);
      }
      result.add(rows.first, rows.end, columns.first, columns.end);
    }
    return result;
  }

  bool operator==(const ChangedRows&) const = default;

 private:
  bool every_ = false;
  std::vector<Span> spans_;
};

}  // namespace tessline::platform
