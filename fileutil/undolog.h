#pragma once
// The changes to an in-memory structure since a mark, as the owner's undo records, so that
// the owner can take them back when a save fails. Nothing is recorded before the first mark.

#include <utility>
#include <vector>

template <class Undo>
class UndoLog {
  public:
    // Forgets what was recorded and records from now on.
    void mark() {
        records_.clear();
        marked_ = true;
    }
    bool marked() const { return marked_; }
    // The record remembered last since the mark, or nullptr.
    const Undo* latest() const { return records_.empty() ? nullptr : &records_.back(); }
    void remember(Undo undo) {
        if (marked_) records_.push_back(std::move(undo));
    }
    // Hands the records to undo, newest first, and forgets them.
    template <class Apply>
    void rollback(Apply undo) {
        for (auto record = records_.rbegin(); record != records_.rend(); ++record) undo(*record);
        records_.clear();
    }

  private:
    bool marked_ = false;
    std::vector<Undo> records_;
};
