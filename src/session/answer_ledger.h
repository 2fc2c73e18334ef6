// The DA1 answers the terminal still owes: those of the detection's
// queries it has not answered yet, and one for each fence that has gone
// out whole. Frames wait for them; a fatal signal reads them before it
// gives the terminal back, so that none reaches the shell.
#pragma once

#include <cstdint>

namespace bgi {

class AnswerLedger {
 public:
  // `seen`: the DA1 answers the keyboard has counted so far; `unanswered`:
  // the detection's queries whose answers have not come.
  AnswerLedger(unsigned long seen, unsigned long unanswered) : due_(seen + unanswered) {}

  // A fence was queued, all of it written once the output has written
  // `end` bytes in all.
  void fence_queued(std::uint64_t end);
  // The output has written `written` bytes in all: a fence written whole
  // is owed its answer.
  void output_written(std::uint64_t written);
  // What the output held beyond `written` bytes is dropped: a fence cut
  // off with it is never answered.
  void output_dropped(std::uint64_t written);

  // Whether `seen` answers in all are every one owed.
  bool answered(unsigned long seen) const { return seen >= due_; }

  // How many answers will have been seen once every one owed has come, a
  // fence still queued included.
  unsigned long due_with_queued() const { return due_ + (fence_queued_ ? 1 : 0); }

  // Tells the signal handler how many answers are owed beyond `seen`. A
  // fence still queued counts already, since a signal may come the moment
  // it has gone out: too many costs the handler only its short wait, too
  // few leaves an answer for the shell.
  // `also_owed`: answers owed beyond the ledger's.
  void publish(unsigned long seen, unsigned long also_owed = 0) const;

 private:
  unsigned long due_;  // the answers seen once every one owed has come
  bool fence_queued_ = false;
  std::uint64_t fence_end_ = 0;
};

}  // namespace bgi
