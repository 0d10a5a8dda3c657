// The sweep's judgements of a run: which settings it may leave changed, what
// counts as naming a failure's cause, and what a driven lab run's failure
// says.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "catalogue.h"
#include "check_table.h"
#include "checks.h"
#include "lab_ops.h"
#include "library_ops.h"
#include "sweep.h"

namespace zimo::faultsweep {
namespace {

using Lines = std::vector<std::string>;

// A card's settings: I0..I19 at 0 but the given ones.
cardsim::Card::Snapshot Settings(std::initializer_list<std::pair<int, double>> set) {
  cardsim::Card::Snapshot snapshot;
  snapshot.i.assign(20, 0.0);
  for (const auto& [n, value] : set) snapshot.i[static_cast<std::size_t>(n)] = value;
  return snapshot;
}

// An operation that declares it leaves I5 at 0 when it cannot finish.
Operation PlcsOffOnFailure() {
  Operation op{"test.plcs-off", "test", "", kSilence | kKill, Link::kSerial, nullptr, nullptr};
  op.left_on_failure = {{5, 0}};
  return op;
}

TEST(SettingsLeftChanged, DeclaredSettingMayStayAtItsValueOnlyAfterAFailedRun) {
  const Operation op = PlcsOffOnFailure();
  const Operation plain{"test.plain", "test", "", kSilence, Link::kSerial, nullptr, nullptr};
  const auto before = Settings({{3, 2}, {5, 3}, {6, 1}});
  struct Case {
    const char* what;
    const Operation* op;
    cardsim::Card::Snapshot after;
    std::set<std::string> clean_changes;
    bool succeeded;
    Lines left;
  };
  const Case cases[] = {
      {"failed run, PLCs left off as declared", &op, Settings({{3, 2}, {5, 0}, {6, 1}}), {}, false,
       {}},
      {"successful run must leave I5 as found", &op, Settings({{3, 2}, {5, 0}, {6, 1}}), {}, true,
       {"I5: 3 -> 0"}},
      {"failed run, I5 at another value than declared", &op,
       Settings({{3, 2}, {5, 2}, {6, 1}}), {}, false, {"I5: 3 -> 2"}},
      {"failed run, another setting changed too", &op, Settings({{3, 0}, {5, 0}, {6, 1}}), {},
       false, {"I3: 2 -> 0"}},
      {"an operation declaring nothing", &plain, Settings({{3, 2}, {5, 0}, {6, 1}}), {}, false,
       {"I5: 3 -> 0"}},
      {"a setting the clean run changes too", &plain, Settings({{3, 2}, {5, 3}, {6, 4}}), {"I6"},
       true, {}},
      {"nothing changed", &op, Settings({{3, 2}, {5, 3}, {6, 1}}), {}, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsLeftChanged(*c.op, c.clean_changes, before, c.after, c.succeeded), c.left)
        << c.what;
  }
}

// After a server kill the next client starts a fresh server, whose start
// sets some settings itself (an NC session's I59 of 3 becomes the location
// key's 8): a setting at the value such a start gave it after the clean run
// is not the kill's doing; the same setting at another value, or another
// setting (the ring's I57 left off), still is.
TEST(SettingsLeftChanged, WhatAFreshServerStartSetsIsNotTheKillsDoing) {
  const Operation op{"test.nc", "nc", "", kSilence, Link::kServerPci, nullptr, nullptr};
  const auto before = Settings({{9, 3}, {7, 1}});
  const std::map<std::string, std::string> fresh = {{"I9", "8"}};
  struct Case {
    const char* what;
    cardsim::Card::Snapshot after;
    std::map<std::string, std::string> fresh_start;
    Lines left;
  };
  const Case cases[] = {
      {"set as a fresh start sets it", Settings({{9, 8}, {7, 1}}), fresh, {}},
      {"the same setting at another value", Settings({{9, 6}, {7, 1}}), fresh, {"I9: 3 -> 6"}},
      {"another setting left off", Settings({{9, 8}, {7, 0}}), fresh, {"I7: 1 -> 0"}},
      {"no fresh start measured (not a server kill)", Settings({{9, 8}, {7, 1}}), {},
       {"I9: 3 -> 8"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsLeftChanged(op, {}, before, c.after, false, c.fresh_start), c.left)
        << c.what;
  }
  EXPECT_EQ(ChangedTo("I59: 3 -> 8"), "8");
  EXPECT_EQ(ChangedTo("M1: $000001 -> $00FF00"), "$00FF00");
}

// The lab entries declare the PLCs left off (I5 at 0) and nothing more; the
// library's download does not.
TEST(SettingsLeftChanged, LabRunsMayLeaveOnlyThePlcsOffAfterAFailure) {
  const auto before = Settings({{3, 2}, {5, 3}});
  for (const char* name : {"lab.batch-run", "lab.windows-run"}) {
    const Operation* lab = FindOperation(name);
    ASSERT_NE(lab, nullptr) << name;
    EXPECT_EQ(SettingsLeftChanged(*lab, {}, before, Settings({{3, 2}, {5, 0}}), false), Lines{})
        << name;
    EXPECT_EQ(SettingsLeftChanged(*lab, {}, before, Settings({{3, 2}, {5, 0}}), true),
              Lines{"I5: 3 -> 0"})
        << name;
    EXPECT_EQ(SettingsLeftChanged(*lab, {}, before, Settings({{3, 0}, {5, 1}}), false),
              (Lines{"I3: 2 -> 0", "I5: 3 -> 1"}))
        << name;
  }
  const Operation* download = FindOperation("download.plain");
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(SettingsLeftChanged(*download, {}, before, Settings({{3, 2}, {5, 0}}), false),
            Lines{"I5: 3 -> 0"});
}

// A personality download cut short may leave the settings the linear
// plant's file sets (I5=3, I15=1 in labprog/personality/linear.zko) at the
// card's cleared values (0 for both), never at another value, never a
// setting the file does not set, and never after a download that said it
// succeeded.
TEST(SettingsLeftChanged, PersonalityDownloadMayLeaveTheFilesSettingsClearedAfterAFailure) {
  const Operation* download = FindOperation("lab.personality-download");
  ASSERT_NE(download, nullptr);
  const auto before = Settings({{3, 2}, {5, 3}, {6, 1}, {15, 1}});
  struct Case {
    const char* what;
    cardsim::Card::Snapshot after;
    bool succeeded;
    Lines left;
  };
  const Case cases[] = {
      {"failed, both cleared", Settings({{3, 2}, {5, 0}, {6, 1}, {15, 0}}), false, {}},
      {"failed, one cleared, one sent again", Settings({{3, 2}, {5, 3}, {6, 1}, {15, 0}}),
       false, {}},
      {"succeeded, a setting left cleared", Settings({{3, 2}, {5, 3}, {6, 1}, {15, 0}}), true,
       {"I15: 1 -> 0"}},
      {"failed, a setting at another value than cleared",
       Settings({{3, 2}, {5, 2}, {6, 1}, {15, 1}}), false, {"I5: 3 -> 2"}},
      {"failed, a setting the file does not set changed",
       Settings({{3, 2}, {5, 0}, {6, 0}, {15, 0}}), false, {"I6: 1 -> 0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsLeftChanged(*download, {}, before, c.after, c.succeeded), c.left) << c.what;
  }
}

TEST(NamesTheCause, SilenceTimeOutLostConnectionAndControllerNotFound) {
  struct Case {
    const char* text;
    bool names;
  };
  const Case cases[] = {
      {"the program said \"Controller not found.  Would you like to setup communications?\" "
       "(Warning)",
       true},
      {"CONTROLLER NOT FOUND", true},
      {"The controller stopped answering during the algorithm download.", true},
      {"Time-out waiting for the card", true},
      {"the card is silent", true},
      // Not a cause: demonstration mode, a file not found, a controller
      // that is there.
      {"This program is now operating in DEMO MODE.  To configure communications, select the "
       "'Communications...' option under the Configure menu.",
       false},
      {"The settings file \"linear.cfg\" was not found.  The default settings are used.", false},
      {"Controller ready", false},
      {"error: wait-text UploadForm: shows \"\"", false},
      {"", false},
      {"Timeout during communication read", true},
      {"the card did not answer the download", true},
      {"connection to the card lost", true},
      // Naming the card, or an answer, is not naming why it failed.
      {"Error on the card", false},
      {"Upload Failed: card error", false},
      {"the card's answer was not understood", false},
      {"ERR003 from the card", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesTheCause(c.text), c.names) << c.text;
  // After a late, doubled, cut or garbled answer, a text that names the
  // wrong answer names the cause; one that names only the card does not.
  EXPECT_TRUE(NamesTheCause("the card's answer was not understood", true));
  EXPECT_TRUE(NamesTheCause("Bad response from the card", true));
  EXPECT_FALSE(NamesTheCause("Error on the card", true));
}

// A failure at the newer control's open may carry its documented error
// 1009 in place of a cause, but only at the open's lines and only with that
// event; a text naming the cause passes anywhere, and a line matches as
// sent (its line end aside), not as a part of another.
TEST(FailureAccounted, TheDocumentedTextOnlyAtItsLines) {
  Operation op{"test.control", "test", "", kSilence, Link::kSerial, nullptr, nullptr};
  op.documented_failure = {{"I3=2?", "?"}, "OnError(1009, \"Unable to start\")"};
  const Operation plain{"test.plain", "test", "", kSilence, Link::kSerial, nullptr, nullptr};
  const std::string documented =
      "event OnError(1009, \"Unable to start\"); event OnError(5002, \"Upload Failed\")";
  struct Row {
    const char* name;
    const Operation* op;
    std::string line;
    std::string error;
    bool answer_fault;
    bool accounted;
  };
  const Row rows[] = {
      {"documented text at the wake-up", &op, "I3=2?\r", documented, false, true},
      {"documented text at the status query", &op, "?\r\n", documented, false, true},
      {"documented text at a later line", &op, "LIST PLC 1\r", documented, false, false},
      {"documented text, another operation", &plain, "I3=2?\r", documented, false, false},
      {"the upload's own failure alone at the open", &op, "?\r",
       "event OnError(5002, \"Upload Failed\")", false, false},
      {"another code with the same words", &op, "?\r", "event OnError(1010, \"Unable to start\")",
       false, false},
      {"a line that only starts like a declared one", &op, "?I10\r", documented, false, false},
      {"a named time-out anywhere", &plain, "LIST PLC 1\r", "Serial Receive Timeout", false,
       true},
      {"a garbled answer named after an answer fault", &plain, "P1\r", "garbled reply", true,
       true},
      {"the same text without an answer fault", &plain, "P1\r", "garbled reply", false, false},
      {"no text", &op, "?\r", "", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FailureAccounted(*row.op, row.line, row.error, row.answer_fault), row.accounted);
  }
}

// After the server died under a call: the client's code for a disconnected
// object, or words for the lost server or connection; a card's silence or
// a code of another failure is not.
TEST(NamesTheLostServer, TheDisconnectionNotTheCardOrAnotherCode) {
  struct Case {
    const char* text;
    bool names;
  };
  const Case cases[] = {
      {"HRESULT 80010108", true},
      {"Download answered RPC_E_DISCONNECTED (0x80010108)", true},
      {"the object has disconnected from its clients", true},
      {"the connection to the server was lost", true},
      {"the server has ended", true},
      {"HRESULT 80004005 | LastCommError 1008: Time-out waiting for the card", false},
      {"the controller's fill mode could not be read", false},
      {"the card did not answer", false},
      {"HRESULT 8001011F", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesTheLostServer(c.text), c.names) << c.text;
}

// After the server was killed at the card's silent exchange, a failure
// names the lost server; it may name the card's silence instead only where
// that silence failed the call before the kill: every server call was
// answered (the kill came after the last), or the running server had told
// the client of the silence before a later call met it gone (and had not
// said such words in the clean run already).
TEST(ServerKillFailureAccounted, TheSilenceOnlyWhereItFailedTheCallBeforeTheKill) {
  Operation op{"test.control", "test", "", kSilence, Link::kServerPci, nullptr, nullptr};
  op.documented_failure = {{"OPEN"}, "Unable to start"};
  const std::string timed_out =
      "Close answered 00000001; errors: Warning The card did not answer \"close\" in time";
  const ServerAnswers answered{false, "Warning The card did not answer \"close\" in time\n"};
  const ServerAnswers lost_after_telling{true, answered.said};
  const ServerAnswers lost_untold{true, "Message motor 1 not homed\n"};
  const ServerAnswers clean{false, "Message motor 1 not homed\n"};
  const ServerAnswers clean_saying_time_out{false, "Warning a time-out at the start\n"};
  struct Row {
    const char* name;
    std::string line;
    std::string error;
    ServerAnswers run;
    ServerAnswers clean;
    bool accounted;
  };
  const Row rows[] = {
      {"the lost server named, a call met it", "close", "Close answered 80010108", lost_untold,
       clean, true},
      {"the lost server in words, every call answered", "close", "the server has ended",
       answered, clean, true},
      {"the silence, every call answered", "close", timed_out, answered, clean, true},
      {"the silence, every call answered though none said it", "i55=1",
       "the background switch timed out", {false, ""}, clean, true},
      {"the silence, the server told of it before a call met it gone", "i55=1",
       "DPRBackGroundVar failed: 00000000, LastCommError 1073741824: Timeout during "
       "communication read",
       {true, "Timeout during communication read\n"}, clean, true},
      {"the silence, a call met the lost server before the server told of it", "close",
       timed_out, lost_untold, clean, false},
      {"the silence, told of only as in the clean run", "close", timed_out,
       {true, clean_saying_time_out.said}, clean_saying_time_out, false},
      {"a fixed text, every call answered", "close", "failed", answered, clean, false},
      {"a fixed text, the server told of the silence", "close", "failed", lost_after_telling,
       clean, false},
      {"no text", "close", "", answered, clean, false},
      {"the documented text at its line, every call answered", "OPEN", "Unable to start",
       {false, ""}, clean, true},
      {"the documented text at its line, told before a call met the lost server", "OPEN",
       "Unable to start", {true, "Unable to start\n"}, clean, true},
      {"the documented text at its line, a call met the lost server untold", "OPEN",
       "Unable to start", lost_untold, clean, false},
      {"the documented text at another line", "close", "Unable to start", {false, ""}, clean,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ServerKillFailureAccounted(op, row.line, row.error, row.run, row.clean),
              row.accounted);
  }
}

// A device table in `bytes` (zeroed) whose links have no owner.
corvan::SharedDeviceTable& TableWithNoOwners(unsigned char* bytes) {
  auto& table = *reinterpret_cast<corvan::SharedDeviceTable*>(bytes);
  for (int d = 0; d < corvan::kRealDevices; ++d) {
    table.Devices[d].SerialOwnerProcessId = corvan::kNoOwner;
    table.Devices[d].EthOwnerProcessId = corvan::kNoOwner;
  }
  return table;
}

// The table's records of processes: a writer's mark, a link's owner, a
// transport user and a variable-buffer owner are each reported when they
// hold a process that has ended (and a buffer a writer left open), never
// when they are free or hold a live one.
TEST(RecordsOfEndedProcesses, EachRecordOfAnEndedProcessAndNoOther) {
  alignas(corvan::SharedDeviceTable) static unsigned char bytes[sizeof(corvan::SharedDeviceTable)];
  auto& table = TableWithNoOwners(bytes);
  constexpr std::uint32_t kLive = 100, kEnded = 200;
  const auto alive = [](std::uint32_t pid) { return pid == kLive; };
  table.Devices[0].TransportUserPids[0] = kLive;
  table.Devices[0].SerialOwnerProcessId = kLive;
  table.Devices[1].DownloadBusy = kLive;
  EXPECT_EQ(RecordsOfEndedProcesses(table, alive), Lines{});

  table.Devices[0].TransportUserPids[3] = kEnded;
  table.Devices[0].SerialOwnerProcessId = kEnded;
  table.Devices[1].DownloadBusy = kEnded;
  table.Devices[2].EthOwnerProcessId = kEnded;
  table.Devices[3].VbgOwnerProcessId = kEnded;
  table.Devices[4].DownloadBusy = corvan::kBufferLeftOpen;
  EXPECT_EQ(RecordsOfEndedProcesses(table, alive),
            (Lines{"device 0: SerialOwnerProcessId holds process 200, which is gone",
                   "device 0: TransportUserPids holds process 200, which is gone",
                   "device 1: DownloadBusy holds process 200, which is gone",
                   "device 2: EthOwnerProcessId holds process 200, which is gone",
                   "device 3: VbgOwnerProcessId holds process 200, which is gone",
                   "device 4: DownloadBusy marks a buffer a writer left open"}));
}

// The proof catches a broken operation only by a failure that carries its
// tag and, after the tag, the text of the check it must trip: another check
// under the same tag, the text under another tag, or the text in the case's
// line before the tag is still a miss, named as such.
TEST(ProofVerdict, CaughtOnlyByTheCheckUnderItsTag) {
  Operation broken{"proof.test", "proof", "", kSilence, Link::kSerial, nullptr, nullptr};
  broken.breaks = "ride-out";
  broken.check = "the line offered again was not taken";
  const std::string missed_check =
      "the sweep failed it on [ride-out], but not on the check \"the line offered again was "
      "not taken\"";
  const struct {
    Lines failures;
    std::string verdict;
  } cases[] = {
      {{}, "the sweep passed it"},
      {{"silent k=0 (I15=1): [success] reported success although the card did not answer"},
       "the sweep failed it, but not on [ride-out]"},
      {{"silent k=0 (I15=1): [ride-out] rode out the silence but produced '', the clean run "
        "'1'"},
       missed_check},
      {{"silent k=0 (I15=1): [success] the line offered again was not taken",
        "silent k=3 (I13): [ride-out] did not ride out the silence at a line it offers again"},
       missed_check},
      {{"silent k=0 (the line offered again was not taken): [ride-out] did not ride out the "
        "silence"},
       missed_check},
      {{"silent k=3 (I13): [settings] I-variables left changed: I15: 0 -> 1",
        "silent k=0 (I15=1): [ride-out] the line offered again was not taken: I15 is 0, the "
        "line sets 1"},
       ""},
  };
  for (const auto& c : cases) {
    OperationResult row;
    row.failures = c.failures;
    row.failed = c.failures.empty() ? 0 : 1;
    EXPECT_EQ(ProofVerdict(broken, row), c.verdict)
        << (c.failures.empty() ? std::string("no failure") : c.failures.back());
  }
}

// A check whose text begins another's is not caught by a failure of the
// other: the stopped download's "reported failure with no error text" by a
// failure that reports no last error of the caller.
TEST(ProofVerdict, NotCaughtByACheckWhoseTextHoldsItsOwn) {
  Operation broken{"proof.test", "proof", "", kAbort, Link::kSerial, nullptr, nullptr};
  broken.breaks = "cause";
  broken.check = "reported failure with no error text";
  OperationResult row;
  row.failed = 1;
  row.failures = {"abort k=0 (OPEN PLC 7 CLEAR): [cause] reported failure with no error text "
                  "(the last error the caller can read was 0)"};
  EXPECT_EQ(ProofVerdict(broken, row),
            "the sweep failed it on [cause], but not on the check \"reported failure with no "
            "error text\"");
  row.failures.push_back("abort k=1 (P100=1): [cause] reported failure with no error text");
  EXPECT_EQ(ProofVerdict(broken, row), "");
}

// A failure built from its check's entry reads as the sweep's failing cases
// always have (the texts the notes and tables quote), and is found to be of
// that check, also where its text begins a longer one's.
TEST(CheckTable, FailuresReadAsBeforeAndAreFoundByTheirCheck) {
  const struct {
    std::string built;
    std::string text;
    Check check;
  } cases[] = {
      {Failure(Check::kCallBeyondBound, "the call took 17.0 s, ", " 7.0 s"),
       "[bound] the call took 17.0 s, beyond its bound of 7.0 s", Check::kCallBeyondBound},
      {Failure(Check::kNoText, " the caller can read was 0)"),
       "[cause] reported failure with no error text (the last error the caller can read was 0)",
       Check::kNoText},
      {Failure(Check::kAbortNoText), "[cause] reported failure with no error text",
       Check::kAbortNoText},
      {Failure(Check::kAnswerNotClean, "reported success with '37 137071111 2222 3333', ",
               " '3713707 1111 2222 3333'"),
       "[answer] reported success with '37 137071111 2222 3333', where the clean run produced "
       "'3713707 1111 2222 3333'",
       Check::kAnswerNotClean},
      {Failure(Check::kNextNoFreshServer, " (its table names process 0, the killed one 4242)"),
       "[next-client] the next client did not start a fresh server (its table names process 0, "
       "the killed one 4242)",
       Check::kNextNoFreshServer},
      {Failure(Check::kNextNotSpawned), "[next-client] the next client did not start",
       Check::kNextNotSpawned},
      {Failure(Check::kWatchWaited, " 90.2 s for an answer, beyond its bound of 40.0 s"),
       "[other-clients] the server's other client waited 90.2 s for an answer, beyond its bound "
       "of 40.0 s",
       Check::kWatchWaited},
      {Tagged(Check::kRecordHeld, "device 1: DownloadBusy marks a buffer a writer left open"),
       "[records] device 1: DownloadBusy marks a buffer a writer left open",
       Check::kRecordLeftOpenMark},
      {Failure(Check::kCleanRunFailed, ": no answer"), "the clean run failed: no answer",
       Check::kCleanRunFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.built, c.text);
    const CheckEntry* of = CheckOfFailure("silent k=0 (I10): " + c.text);
    ASSERT_NE(of, nullptr) << c.text;
    EXPECT_EQ(of->check, c.check) << c.text << " taken for " << of->text;
  }
  EXPECT_EQ(CheckOfFailure("silent k=0 (I10): [bound] the card answered"), nullptr);
}

// The devices the next client opens as their next holder before the
// records are judged: each that holds a record of an ended process (or a
// writer's left-open mark), but the swept card it has opened already; none
// for records of live processes only.
TEST(DevicesWithRecordsOfEndedProcesses, EachDeviceWithSuchARecordButTheOneNamed) {
  alignas(corvan::SharedDeviceTable) static unsigned char bytes[sizeof(corvan::SharedDeviceTable)];
  auto& table = TableWithNoOwners(bytes);
  constexpr std::uint32_t kLive = 100, kEnded = 200;
  const auto alive = [](std::uint32_t pid) { return pid == kLive; };
  table.Devices[0].TransportUserPids[0] = kLive;
  table.Devices[1].TransportUserPids[5] = kLive;
  table.Devices[2].SerialOwnerProcessId = kLive;
  EXPECT_EQ(DevicesWithRecordsOfEndedProcesses(table, alive, 0), std::vector<int>{});

  table.Devices[0].TransportUserPids[1] = kEnded;
  table.Devices[1].TransportUserPids[7] = kEnded;
  table.Devices[3].DownloadBusy = corvan::kBufferLeftOpen;
  table.Devices[corvan::kRealDevices - 1].VbgOwnerProcessId = kEnded;
  EXPECT_EQ(DevicesWithRecordsOfEndedProcesses(table, alive, 0),
            (std::vector<int>{1, 3, corvan::kRealDevices - 1}));
  EXPECT_EQ(DevicesWithRecordsOfEndedProcesses(table, alive, 1),
            (std::vector<int>{0, 3, corvan::kRealDevices - 1}));
}

// The batch run's error stream: the program's closing line says where it
// stopped; the box it printed before says why, and the two together must
// name the cause.
TEST(ErrorStreamAccount, KeepsTheLinesBeforeTheClosingOne) {
  const std::string silent_download =
      "[message box] QEL Labrunner: The controller stopped answering during the algorithm "
      "download. The algorithm was not implemented. -> OK\n"
      "kabrun32: batch run stopped: the algorithm 'linear_pid.alg' was not implemented\n";
  EXPECT_EQ(lab::ErrorStreamAccount(silent_download),
            "[message box] QEL Labrunner: The controller stopped answering during the algorithm "
            "download. The algorithm was not implemented. -> OK; kabrun32: batch run stopped: "
            "the algorithm 'linear_pid.alg' was not implemented");
  EXPECT_TRUE(NamesTheCause(lab::ErrorStreamAccount(silent_download)));
  // Blank lines and carriage returns go; at most the last four lines stay.
  EXPECT_EQ(lab::ErrorStreamAccount("one\r\n\n  \ntwo\nthree\nfour\nfive\r\n"),
            "two; three; four; five");
  EXPECT_EQ(lab::ErrorStreamAccount(""), "");
}

// kabrun32-drive's output of the sweep's windows run: the first start ends
// at the driver check; what the second start and the experiment printed
// follows.
std::string DriveOutput(const std::string& after_driver_check) {
  return "register: 0x00000000\n"
         "box \"The hardware driver for QEL Labrunner has been installed and registered.  "
         "Please reboot this computer now before running the QEL Labrunner.\" caption \"QEL "
         "Labrunner\" answer 1\n"
         "start: ended at the driver check\n" +
         after_driver_check;
}

TEST(DriveFailure, SaysWhatTheProgramSaidFromTheRunsStartAndTheFailedStep) {
  const std::string warnings = "This plugin does not support propagateSizeHints()\n";
  struct Case {
    const char* what;
    std::string out;
    std::string expected;
  };
  const Case cases[] = {
      {"the card not found at the start, the question answered No",
       DriveOutput("answer: 7\nsplash: Image256\nbeep\n"
                   "box \"Controller not found.  Would you like to setup communications?\" "
                   "caption \"Warning\" answer 7\n"
                   "box \"This program is now operating in DEMO MODE.\" caption \"QEL "
                   "Labrunner\" answer 1\n"
                   "start: demonstration mode\n"
                   "implement /x/linear_pid.alg: offline\n"
                   "error: wait-text UploadForm: shows \"\"\n"
                   "error: press: no button UploadForm/OKButton\n"
                   "quit\n"),
       "the program said \"Controller not found.  Would you like to setup communications?\" "
       "(Warning), then \"This program is now operating in DEMO MODE.\" (QEL Labrunner); "
       "error: wait-text UploadForm: shows \"\""},
      {"the card silent in the implement's download",
       DriveOutput("answer: 7\nsplash: Image256\nstart: online\n"
                   "box \"The controller stopped answering during the algorithm download. The "
                   "algorithm was not implemented.\" caption \"QEL Labrunner\" answer 1\n"
                   "implement /x/linear_pid.alg: not implemented\n"
                   "error: wait-text UploadForm: shows \"\"\nquit\n"),
       "the program said \"The controller stopped answering during the algorithm download. The "
       "algorithm was not implemented.\" (QEL Labrunner); error: wait-text UploadForm: shows "
       "\"\""},
      {"no box after the driver check: the failed step",
       DriveOutput("start: online\nerror: sample 0 1693: no such sample (0 uploaded)\nquit\n"),
       "error: sample 0 1693: no such sample (0 uploaded)"},
      {"neither a box nor a failed step: the error stream's last line",
       DriveOutput("start: online\n"), "This plugin does not support propagateSizeHints()"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lab::DriveFailure(c.out, warnings), c.expected) << c.what;
  }
}

// A script that ended well is the experiment's success only when the
// example's algorithm was implemented: a failed implement (its box shown) is
// no failed step for the drive, but the run then used whatever the card held.
TEST(DrivenRunOutcome, SucceedsOnlyWithTheAlgorithmImplemented) {
  const std::string ran =
      "pick mnuCmdExecute \"E&xecute...\"\n"
      "wait-text UploadForm: \"Upload Successful\"\n"
      "sample 0 1693: 0\nquit\n";
  const std::string stopped =
      "box \"The controller stopped answering during the algorithm download. The algorithm was "
      "not implemented.\" caption \"QEL Labrunner\" answer 1\n";
  struct Case {
    const char* what;
    int status;
    std::string out;
    bool success;
    std::string error;
  };
  const Case cases[] = {
      {"implemented, every step done", 0,
       DriveOutput("start: online\nimplement /x/linear_pid.alg: implemented\n" + ran), true, ""},
      {"not implemented, the experiment ran anyway", 0,
       DriveOutput("start: online\n" + stopped +
                   "implement /x/linear_pid.alg: not implemented\n" + ran),
       false,
       "the algorithm was not implemented (kabrun32-drive ended with exit status 0): the program "
       "said \"The controller stopped answering during the algorithm download. The algorithm was "
       "not implemented.\" (QEL Labrunner)"},
      {"offline at the implement", 0,
       DriveOutput("start: online\nimplement /x/linear_pid.alg: offline\n" + ran), false,
       "the algorithm was not implemented (kabrun32-drive ended with exit status 0): This plugin "
       "does not support propagateSizeHints()"},
      {"implemented, a later step failed", 1,
       DriveOutput("start: online\nimplement /x/linear_pid.alg: implemented\n"
                   "error: wait-text UploadForm: shows \"\"\n"),
       false, "kabrun32-drive ended with exit status 1: error: wait-text UploadForm: shows \"\""},
  };
  for (const Case& c : cases) {
    const Outcome outcome =
        lab::DrivenRunOutcome(c.status, c.out, "This plugin does not support propagateSizeHints()\n");
    EXPECT_EQ(outcome.success, c.success) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
  }
}

// The report-gap rows' card check: PLC 5 may hold the download's first
// lines (a cut download) or all of them, never a line it did not send there
// (a query of the handler stored in the open buffer).
TEST(ReportGapBufferHolds, OnlyTheDownloadsOwnLinesInTheirOrder) {
  const auto body = [](int from, int to) {
    Lines lines;
    for (int i = from; i < to; ++i) {
      lines.push_back("P" + std::to_string(100 + i) + "=" + std::to_string(i));
    }
    return lines;
  };
  const auto join = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    bool open;  // the buffer was opened at all
    Lines held;
    std::string wrong;
  };
  const Case cases[] = {
      {"never opened", false, {}, ""},
      {"opened, nothing taken", true, {}, ""},
      {"cut after four lines", true, body(0, 4), ""},
      {"whole", true, body(0, 12), ""},
      {"the handler's query inside", true, join(join(body(0, 6), {"I10"}), body(6, 12)),
       "PLC 5 holds 'I10' as its line 7, which the download did not send there"},
      {"a line twice", true, join(body(0, 3), body(2, 3)),
       "PLC 5 holds 'P102=2' as its line 4, which the download did not send there"},
      {"a line past the file", true, body(0, 13),
       "PLC 5 holds 'P112=12' as its line 13, which the download did not send there"},
  };
  for (const Case& c : cases) {
    cardsim::Card card(cardsim::CardModel::Older());
    if (c.open) {
      ASSERT_EQ(card.Execute("OPEN PLC 5 CLEAR").error, 0) << c.what;
      for (const std::string& line : c.held) ASSERT_EQ(card.Execute(line).error, 0) << c.what;
      ASSERT_EQ(card.Execute("CLOSE").error, 0) << c.what;
    }
    EXPECT_EQ(library::ReportGapBufferHolds(card), c.wrong) << c.what;
  }
}

// The personality download as the student sees it once its window has
// closed: success only with no box since the start, the status tick showing
// the card answering and the linear plant; else a text that says what the
// program and the status window showed.
TEST(DownloadedOutcome, WhatTheStatusWindowAndTheBoxesShowAfterTheDownload) {
  const std::string download =
      "step-limit: 3600 s\nchoose: /x/linear.zko\n"
      "pick mnuUtilDownload \"&Download Controller Personality File...\"\n"
      "file dialog \"Download Personality File\" open flags 12 ext \"*.zko\" filter "
      "\"Personality Files (*.zko)|*.zko|All files (*.*)|*.*\"\n"
      "file chooser: /x/linear.zko\nbeep\nbeep\n";
  const auto status = [](const char* apparatus, const char* rows) {
    return "wait-gone DownloadForm: gone\ntick: 1\ntext ApparatusPanel: \"" +
           std::string(apparatus) + "\"\ntext LoopStsLabel: \"" + rows +
           "\"\ntext CtrlStsLabel: \"" + rows + "\"\nquit\n";
  };
  const std::string linear = " Apparatus:  Linear Inertia Model R-32";
  struct Case {
    const char* what;
    int status;
    std::string out;
    bool success;
    std::string error;
    std::string result;
  };
  const Case cases[] = {
      {"downloaded, the card answers", 0,
       DriveOutput("answer: 7\nsplash: Image256\nstart: online\n" + download +
                   status(linear.c_str(), "OPEN")),
       true, "", "apparatus \" Apparatus:  Linear Inertia Model R-32\", loop \"OPEN\", controller \"OPEN\""},
      {"the card gone at the end: the tick reads no answer", 0,
       DriveOutput("answer: 7\nsplash: Image256\nstart: online\n" + download +
                   status(linear.c_str(), "NO ANSWER")),
       false,
       "the status window then showed apparatus \" Apparatus:  Linear Inertia Model R-32\", loop \"NO "
       "ANSWER\", controller \"NO ANSWER\"",
       "apparatus \" Apparatus:  Linear Inertia Model R-32\", loop \"NO ANSWER\", controller \"NO ANSWER\""},
      {"the card answers, its apparatus unknown (the file's lines lost)", 0,
       DriveOutput("answer: 7\nsplash: Image256\nstart: online\n" + download +
                   status(" Apparatus:  ???", "OPEN")),
       false,
       "the status window then showed apparatus \" Apparatus:  ???\", loop \"OPEN\", "
       "controller \"OPEN\"",
       "apparatus \" Apparatus:  ???\", loop \"OPEN\", controller \"OPEN\""},
      {"not found at the start: demonstration mode", 0,
       DriveOutput("answer: 7\nsplash: Image256\nbeep\n"
                   "box \"Controller not found.  Would you like to setup communications?\" "
                   "caption \"Warning\" answer 7\n"
                   "start: demonstration mode\n" +
                   download + status(linear.c_str(), "OPEN")),
       false,
       "the program did not start online: the program said \"Controller not found.  Would you "
       "like to setup communications?\" (Warning); the status window then showed apparatus \" "
       "Apparatus:  Linear Inertia Model R-32\", loop \"OPEN\", controller \"OPEN\"",
       "apparatus \" Apparatus:  Linear Inertia Model R-32\", loop \"OPEN\", controller \"OPEN\""},
      {"the window never closed", 1,
       DriveOutput("answer: 7\nsplash: Image256\nstart: online\n" + download +
                   "error: wait-gone DownloadForm did not end within 3600 s\n"),
       false,
       "kabrun32-drive ended with exit status 1, the download window did not close: error: "
       "wait-gone DownloadForm did not end within 3600 s; the status window then showed "
       "apparatus \"\", loop \"\", controller \"\"",
       "apparatus \"\", loop \"\", controller \"\""},
  };
  for (const Case& c : cases) {
    const Outcome outcome = lab::DownloadedOutcome(
        c.status, c.out, "This plugin does not support propagateSizeHints()\n");
    EXPECT_EQ(outcome.success, c.success) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
    EXPECT_EQ(outcome.result, c.result) << c.what;
  }
  // The failure the card's silence brings names it as the sweep's cause
  // check reads it.
  EXPECT_TRUE(NamesTheCause(lab::DownloadedOutcome(0, cases[1].out, "").error));
}

}  // namespace
}  // namespace zimo::faultsweep
