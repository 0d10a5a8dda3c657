/*
 * Holds the sweep's single table of checks, and builds and reads failure texts from it. A failure
 * is built as "[tag] " + before + the entry's fixed text + after, and CheckOfFailure works the
 * other way, matching a failure line back to the entry whose tag and text it carries. EntryOf
 * indexes the table by the enumeration's value, so the table must list the checks in exactly the
 * enumeration's order. An entry added, dropped or moved out of step makes every later check be
 * built and matched under the wrong text and tag.
 */
#include "check_table.h"

#include <cstring>

namespace zimo::faultsweep {

namespace {
// Short aliases so each entry's role fits on its line; the entries marked kOwn are the ones the
// header groups as the sweep's own trouble.
constexpr Role kI = Role::kInvariant;
constexpr Role kOwn = Role::kSweepTrouble;
}  // namespace

// Position is identity: entry n must describe Check value n, because EntryOf reads kCheckTable[n]
// without searching. Texts under the same tag where one begins another, such as kAbortNoText's,
// which begins kNoText's, are told apart by CheckOfFailure's longest match.
const CheckEntry kCheckTable[] = {
    {Check::kCallHung, "bound", "the call did not end within", kI},
    {Check::kCallBeyondBound, "bound", "beyond its bound of", kI},
    {Check::kSuccessUnanswered, "success", "reported success although the card did not answer",
     kI},
    {Check::kSuccessServerKilled, "success",
     "reported success although its server was killed under the call", kI},
    {Check::kSuccessAborted, "success", "reported success although it was aborted", kI},
    {Check::kSuccessAfterAskedAgain, "success", "after a silence at a line it asks again", kI},
    {Check::kAnswerNotClean, "answer", "where the clean run produced", kI},
    {Check::kNoCause, "cause",
     "the error text does not name the silence, a time-out or a lost connection", kI},
    {Check::kNoText, "cause", "reported failure with no error text (the last error", kI},
    {Check::kLostServerNotNamed, "cause", "the error text does not name the lost server", kI},
    {Check::kAbortNoText, "cause", "reported failure with no error text", kI},
    {Check::kAbortNoErrorCounted, "cause", "failed but counted no error", kI},
    {Check::kAbortNoCause, "cause", "the error text names neither the abort", kI},
    {Check::kBufferLeftOpen, "buffer", "left open", kI},
    {Check::kBufferOpenAtAbort, "buffer", "was open when the aborted call returned", kI},
    {Check::kBufferLines, "buffer", "which the download did not send there", kI},
    {Check::kSettingsLeftChanged, "settings", "I-variables left changed", kI},
    {Check::kRideOutFailed, "ride-out", "did not ride out the silence", kI},
    {Check::kRideOutProduced, "ride-out", "rode out the silence but produced", kI},
    {Check::kRideOutLineNotTaken, "ride-out", "the line offered again was not taken", kI},
    {Check::kNextAnswer, "next-client", "the next client's I10 got", kI},
    {Check::kNextHung, "next-client", "the next client did not end within", kI},
    {Check::kNextToldBootstrap, "next-client", "the next client was told the card is",
     kI},
    {Check::kNextFirmwareAgain, "next-client", "the next client's firmware download again failed",
     kI},
    // Either the next client mapped no server's table, or its table names
    // the killed server (or none). The proof trips the first; the second
    // guards the mapping's open and the server's start, which no broken
    // operation reaches (faultsweep/NOTES.md).
    {Check::kNextNoFreshServer, "next-client", "the next client did not start a fresh server",
     kI},
    {Check::kNextSession, "next-client", "the next session after the fault failed", kI},
    {Check::kOtherCardLate, "other-clients", "another card's client was not served within", kI},
    {Check::kOtherCardWrong, "other-clients", "another card's client got", kI},
    {Check::kWatchWaited, "other-clients", "the server's other client waited", kI},
    {Check::kWatchWrong, "other-clients", "the server's other client got", kI},
    {Check::kNoResult, "process", "ended without a result", kI},
    {Check::kGroupLingers, "process",
     "the processes the operation's process started did not end within", kI},
    {Check::kRecordHeld, "records", "holds process", kI},
    // What outlives the next holder's open of a device that holds a record
    // of an ended process: a mark whose buffer was not closed, and the
    // device itself when it could not be opened.
    {Check::kRecordLeftOpenMark, "records", "DownloadBusy marks a buffer a writer left open",
     kI},
    {Check::kRecordHolderCannotOpen, "records", "its next holder could not open it", kI},
    {Check::kRecordPutBackUnsent, "records", "put-back lines left unsent in", kI},
    {Check::kCardNotStarted, "process", "the simulated card did not start", kOwn},
    {Check::kOperationNotSpawned, "process", "the operation's process did not start", kOwn},
    {Check::kOperationNotOpen, "process", "the operation's process could not open the card", kOwn},
    {Check::kWatchNotSpawned, "other-clients", "the server's other client did not start", kOwn},
    {Check::kWatchNotReady, "other-clients", "the server's other client was not answered within",
     kOwn},
    {Check::kOtherCardNotOpen, "other-clients", "the other card's device did not open", kOwn},
    {Check::kNextNotSpawned, "next-client", "the next client did not start", kOwn},
    {Check::kServerNotFound, "process", "no running server was found to kill", kOwn},
    {Check::kServerNotKilled, "process", "the server could not be killed", kOwn},
    {Check::kKilledServerLingers, "process", "the killed server did not end within", kOwn},
    {Check::kFreshStartNotMeasured, "process", "a fresh server start could not be measured", kOwn},
    {Check::kFreshStartHung, "next-client",
     "the client after the clean run's server end did not end (hung)", kOwn},
    {Check::kCleanRunFailed, "", "the clean run failed", kOwn},
};
// Counted from the array itself, so CheckOfFailure's loop covers every entry written above and
// there is no separate total to keep in step.
const int kCheckCount = static_cast<int>(sizeof kCheckTable / sizeof kCheckTable[0]);

// The argument must be one of the enumeration's values, because the lookup is a plain index with
// no range check.
const CheckEntry& EntryOf(Check check) { return kCheckTable[static_cast<int>(check)]; }

std::string Body(Check check, const std::string& before, const std::string& after) {
  return before + EntryOf(check).text + after;
}

// Only kCleanRunFailed's entry has an empty tag, so its failure is the body alone, with no "[] "
// in front of it.
std::string Tagged(Check check, const std::string& body) {
  const char* tag = EntryOf(check).tag;
  return *tag == '\0' ? body : "[" + std::string(tag) + "] " + body;
}

std::string Failure(Check check, const std::string& after) {
  return Tagged(check, Body(check, "", after));
}

std::string Failure(Check check, const std::string& before, const std::string& after) {
  return Tagged(check, Body(check, before, after));
}

// Tries every entry. A tagged entry needs "[tag] " in the line and its text somewhere after the
// first such tag, so the same text under another tag does not count; the untagged entry's text may
// stand anywhere. Among matches the longer text wins, and on equal length the earlier entry stays,
// since only a strictly longer text replaces it. For example, "[cause] reported failure with no
// error text (the last error ..." matches both kAbortNoText and kNoText, and the longer kNoText is
// returned.
const CheckEntry* CheckOfFailure(const std::string& line) {
  const CheckEntry* best = nullptr;
  for (int i = 0; i < kCheckCount; ++i) {
    const CheckEntry& e = kCheckTable[i];
    std::size_t from = 0;
    if (*e.tag != '\0') {
      const std::string tag = "[" + std::string(e.tag) + "] ";
      const std::size_t at = line.find(tag);
      if (at == std::string::npos) continue;
      from = at + tag.size();
    }
    if (line.find(e.text, from) == std::string::npos) continue;
    if (best == nullptr || std::strlen(e.text) > std::strlen(best->text)) best = &e;
  }
  return best;
}

}  // namespace zimo::faultsweep
