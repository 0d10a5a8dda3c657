// A procedure's run on one card: the tuning and set-up procedures and the
// gather operations are many exchanges long, and most of their single
// exchanges are not checked one by one. A run notes the first exchange of
// the calling thread with its device that the card did not answer (a
// time-out, a reply whose checksum failed, a link that failed): the
// procedure then reports failure, and at the end of the run that first
// cause is the device's last error again (ZimoGetError, ZimoGetErrorStrA),
// whatever later exchanges (a restore, a buffer close, a card that answers
// again with an error to a line out of its program's context) left there.
//
// A card error reply (ERRnnn) is an answer: it is the procedure's own
// outcome and does not make the run fail by itself. A program writer whose
// line the card refused notes it as the run's failure, with the card's
// error number (tuning/tuning.h ProgramWriter).
//
// Runs nest (a procedure that calls another export which has a run of its
// own): every run of the thread on that device notes the exchange.
#pragma once

#include <cstdint>

namespace zimo::corvan {

class ProcedureRun {
 public:
  // `device` is the device's index (IndexFromDeviceNumber).
  explicit ProcedureRun(int device);
  ~ProcedureRun();
  ProcedureRun(const ProcedureRun&) = delete;
  ProcedureRun& operator=(const ProcedureRun&) = delete;

  // Whether an exchange of the run went unanswered.
  bool lost() const { return lost_; }
  // `result` when the card answered every exchange of the run, else
  // `lost_result`.
  template <typename T>
  T Result(T result, T lost_result) const {
    return lost_ ? lost_result : result;
  }

  // While one lives, a time-out of the thread's exchanges is expected (the
  // procedure has told the card not to acknowledge its lines, or polls for
  // a line the card sends later) and does not count; a failed link still
  // does.
  // The first time-out it let pass is kept: when the procedure then fails
  // in a way such a time-out explains (the awaited line never came, a
  // restore gave up), CountTimeout makes it the runs' lost exchange.
  class AnswerNotAwaited;
  // While one lives, the thread's runs are set aside: its exchanges count
  // for none of them (a report handler's own calls, made on the thread of
  // the run that reports, are the handler's, not the run's); they take
  // notes again at its end.
  class Apart {
   public:
    Apart();
    ~Apart();
    Apart(const Apart&) = delete;
    Apart& operator=(const Apart&) = delete;

   private:
    ProcedureRun* runs_;
    AnswerNotAwaited* not_awaited_;
  };

  class AnswerNotAwaited {
   public:
    AnswerNotAwaited();
    ~AnswerNotAwaited();
    AnswerNotAwaited(const AnswerNotAwaited&) = delete;
    AnswerNotAwaited& operator=(const AnswerNotAwaited&) = delete;
    void CountTimeout();

   private:
    friend void NoteRunExchange(int device, std::uint32_t word, std::int32_t error);
    AnswerNotAwaited* outer_;
    bool timed_out_ = false;
    int device_ = -1;
    std::uint32_t word_ = 0;
    std::int32_t error_ = 0;
  };

 private:
  friend void NoteRunExchange(int device, std::uint32_t word, std::int32_t error);
  friend bool RunLostCard(int device);

  int device_;
  ProcedureRun* outer_;
  bool lost_ = false;
  std::int32_t error_ = 0;
};

// Whether an AnswerNotAwaited lives on the calling thread: its procedure
// has told the card to end replies without ACK, so a line end ends an
// answer (a stream link, which cannot see where the card's sends end,
// takes a line end as an answer's end only then).
bool CardAnswersWithoutAck();

// Whether a run of the calling thread on the device has lost the card (a
// writer stops sending then).
bool RunLostCard(int device);

// The command API's end of an exchange of the calling thread with the
// device: its status word and the error the exchange left (0 when none).
void NoteRunExchange(int device, std::uint32_t word, std::int32_t error);

}  // namespace zimo::corvan
