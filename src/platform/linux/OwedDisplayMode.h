#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace tessline::platform::desktop {

// The original mode one display owes back, and the journal that keeps it beyond the host: the
// same for every kind of desktop, whose display says how to change, put back and settle (the
// callbacks). Main loop only, with the display that owns it.
template <typename Journal>
class OwedDisplayMode {
 public:
  using Entry = typename Journal::Entry;

  explicit OwedDisplayMode(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  // None until the first change, and again once the original is back or forgotten.
  const std::optional<Entry>& entry() const { return owed_; }

  // Before a first change: the journal holds one entry, so what an earlier host left is settled
  // first by `restorePending(journal)`. False when an entry stays, and nothing new may be owed.
  template <typename RestorePending>
  bool settleEarlier(RestorePending&& restorePending) {
    if (journal_->read() && !std::forward<RestorePending>(restorePending)(*journal_)) return false;
    return !journal_->read();
  }

  // `entry` (the original and the mode applied now) goes into the journal before `change` runs,
  // since without the record a crash would leave the change behind: no record, no change. When
  // either fails the journal is put back as it was.
  template <typename Change>
  bool change(const Entry& entry, Change&& change) {
    const bool first = !owed_;
    if (!journal_->record(entry)) {
      if (!first) journal_->record(*owed_);
      return false;
    }
    if (!std::forward<Change>(change)()) {
      if (first) {
        journal_->clear();
      } else {
        journal_->record(*owed_);
      }
      return false;
    }
    owed_ = entry;
    return true;
  }

  // True when nothing was owed or `putBack(entry)` put the original back; the debt stays when it
  // could not.
  template <typename PutBack>
  bool restore(PutBack&& putBack) {
    if (!owed_) return true;
    // A copy, so that nothing the put-back sets off (a desktop's event dispatch) can change the
    // entry it works from.
    const Entry owed = *owed_;
    if (!std::forward<PutBack>(putBack)(owed)) return false;
    settle();
    return true;
  }

  // The user chose another mode meanwhile, which stays.
  void forget() {
    if (owed_) settle();
  }

 private:
  void settle() {
    journal_->clear();
    owed_.reset();
  }

  std::shared_ptr<Journal> journal_;
  std::optional<Entry> owed_;
};

}  // namespace tessline::platform::desktop
