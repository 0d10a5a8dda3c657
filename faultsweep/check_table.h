// The checks the sweep judges a run by, each once: the invariant it guards
// (the tag its failures carry) and the fixed text every failure of it
// carries. The sweep builds each failure from its entry and the run's
// details (Failure); a broken operation of the proof names the entry it must
// trip (Operation::breaks and ::check); the catalogue's test holds every
// check of an invariant to the proof.
#pragma once

#include <string>

namespace zimo::faultsweep {

enum class Check {
  // [bound]
  kCallHung,
  kCallBeyondBound,
  // [success]
  kSuccessUnanswered,
  kSuccessServerKilled,
  kSuccessAborted,
  kSuccessAfterAskedAgain,
  // [answer]
  kAnswerNotClean,
  // [cause]
  kNoCause,
  kNoText,
  kLostServerNotNamed,
  kAbortNoText,
  kAbortNoErrorCounted,
  kAbortNoCause,
  // [buffer]
  kBufferLeftOpen,
  kBufferOpenAtAbort,
  kBufferLines,
  // [settings]
  kSettingsLeftChanged,
  // [ride-out]
  kRideOutFailed,
  kRideOutProduced,
  kRideOutLineNotTaken,
  // [next-client]
  kNextAnswer,
  kNextHung,
  kNextToldBootstrap,
  kNextFirmwareAgain,
  kNextNoFreshServer,
  kNextSession,
  // [other-clients]
  kOtherCardLate,
  kOtherCardWrong,
  kWatchWaited,
  kWatchWrong,
  // [process]
  kNoResult,
  kGroupLingers,
  // [records]
  kRecordHeld,
  kRecordLeftOpenMark,
  kRecordHolderCannotOpen,
  kRecordPutBackUnsent,
  // The sweep's own trouble (see Role::kSweepTrouble).
  kCardNotStarted,
  kOperationNotSpawned,
  kOperationNotOpen,
  kWatchNotSpawned,
  kWatchNotReady,
  kOtherCardNotOpen,
  kNextNotSpawned,
  kServerNotFound,
  kServerNotKilled,
  kKilledServerLingers,
  kFreshStartNotMeasured,
  kFreshStartHung,
  kCleanRunFailed,
};

enum class Role {
  // An invariant of the operation under the fault: some broken operation of
  // the proof trips it.
  kInvariant,
  // A failure of the sweep's own steps, not of the operation: the run could
  // not be set up or the fault not injected (the simulated card, a process
  // of the sweep that could not be spawned, the operation's process that
  // could not open the card or the server's other client not answered before
  // the fault began, the server the injection could not kill, the clean
  // run's measurements and the clean run itself). Each comes before the
  // fault or makes the run no fault run at all, so no broken operation's
  // fault can be what trips it.
  kSweepTrouble,
};

struct CheckEntry {
  Check check;
  const char* tag;   // "bound", "records", ...; empty for the clean run's failure
  const char* text;  // the fixed text every failure of the check carries
  Role role;
};

// Every check, in the order of the enumeration.
extern const CheckEntry kCheckTable[];
extern const int kCheckCount;

const CheckEntry& EntryOf(Check check);
// The failure's text below its tag: `before`, the check's fixed text,
// `after`.
std::string Body(Check check, const std::string& before, const std::string& after);
// "[tag] " and the body: a failing case of `check` with the run's details
// around its fixed text.
std::string Failure(Check check, const std::string& after = "");
std::string Failure(Check check, const std::string& before, const std::string& after);
// A body built elsewhere from an entry under `check`'s tag (the next client's
// records, an operation's card check) with that tag.
std::string Tagged(Check check, const std::string& body);
// The check a failing case's line is of: the entry whose tag, and whose
// text after it, the line carries; the one with the longest text when
// several do (a text may begin another's). Null when none does.
const CheckEntry* CheckOfFailure(const std::string& line);

}  // namespace zimo::faultsweep
