// The catalogue of operations the fault sweep runs.
//
// What belongs here: every operation that, between its first and its last
// exchange with the card, leaves the card in a state another client would
// meet (a program or PLC buffer open for editing, a gather or rotary buffer
// set up, I-variables changed that a restore must put back), or that other
// clients wait behind while it runs (a device lock, the server's serving
// thread, an NC or lab thread). Such an operation is only safe when a card
// that falls silent in the middle, or a caller that dies there, leaves the
// card as the next client expects it; the sweep tries both at each of its
// exchanges.
//
// A new operation of that kind joins the table with one entry: its name
// (module.operation), the module whose code it runs, what it holds, the
// injections that apply (a kill needs the operation to run in a client
// process; a stuck handler needs a server or NC client with events), the
// link its card is reached by, the card set-up it needs, and a driver that
// runs it once through the module's public interface and reports what the
// caller sees (library_ops.h has the library's; an entry may name a driver
// of another module's file). Operations of the NC interpreter, the lab
// program, the controls and the older backend join the same way.
//
// Where the list comes from (walk these again to check it is complete):
// - The library's exported writers and procedures (corvan/include/corvan/
//   *_api.h): a function joins when it makes more than one exchange with the
//   card and holds something between them: a buffer open from OPEN to CLOSE
//   (the downloads, the tuning and set-up procedures' card programs), a
//   gather, rotary or variable buffer set up, I-variables changed that a
//   restore puts back, or the device lock over a run of queries. A function
//   of one exchange (a single I-variable or line written, a plain query) has
//   no middle to cut, and readers leave nothing behind: neither joins.
// - The device object's method table (server/core/zimo_device_rows.cc): each
//   method that runs such a library function, or does such work itself,
//   joins as a server row (the client waits behind the server's serving
//   thread, which the sweep's kill does not end), on the card set-up of the
//   matching library row; a current-loop step's row ends with
//   RestoreModifiedIVars, as a client runs the test; the ring scan
//   (GetVarloNodes) holds the device lock over its queries. Single reads
//   (the status and value properties, RotaryBufferOpen, the DPRVarBufRead
//   forms) and one-exchange writers (SetIVariable..., SendLine, the
//   estimators' P1023 line) do not join. Not rows, though they write: the
//   ReadResultsFrom... calls (they judge a test the card ran to its end and
//   put back what it changed; the set-up rows end with the download),
//   LockDevice (a client's lock held across its calls: the method itself
//   makes no card exchange to cut), RestoreLinkList (the offline slot from
//   the host's file: no card), CreateIncrementalFinePhasePLC (one read,
//   then a host file). DPRVarBufWrite and DPRVarBufWriteEx hand their
//   entries over through the DPR alone, with no command line to cut.
//   DownloadVelLimitPLC (and its method) writes PLC 32, which no card has:
//   the card refuses the OPEN and the call fails with that refusal before
//   any buffer is open, so it has no middle to cut.
// - The NC object's methods (server/nc/automation/nc_method_rows.cc): Open,
//   Close, OpenFile's load, Command's reset (5093), rewind (5096) and cycle
//   start (a run, and a resume after an abort), SearchLine. The Get...
//   readers and the settings kept on the host are not rows.
// - The lab program's run and its upload: the batch run and the windows
//   run, each the whole experiment (download, run, gather upload); and the
//   personality download from the windows' Utility menu (it clears the
//   card's settings and programs, sends the file and saves it).
// - The controls' download and upload (controls/): one row each, for the
//   newer control (the library) and the older one (jux170).
// - The older backend's table (jux/): the periodic table a form's controls
//   tick, and a one-shot entry beside a periodic one.
// - The server's own life: its start's card-open pass, its end while a
//   client holds an object, and a download whose client handles events.
#include "catalogue.h"

#include <string>

#include "controls_ops.h"
#include "jux_ops.h"
#include "lab_ops.h"
#include "library_ops.h"
#include "nc_ops.h"
#include "proof_ops.h"
#include "server_life_ops.h"
#include "server_ops.h"

namespace zimo::faultsweep {

namespace lib = library;
using F = server::Flagged;

const std::vector<Operation>& Catalogue() {
  static const std::vector<Operation> table = [] {
    std::vector<Operation> t = {
      // name, module, what it holds, injections, link, card set-up, driver
      {"download.plain", "corvan", "a PLC buffer open from OPEN to CLOSE; the device lock",
       kCardFaults | kAbort, Link::kSerial, nullptr, lib::DownloadPlain},
      {"download.compile", "corvan",
       "compiled and text PLC buffers open; the device lock; the compiler's files",
       kCardFaults | kAbort, Link::kSerial, nullptr, lib::DownloadCompile},
      {"download.list", "corvan", "each listed file's buffer open in turn; the device lock",
       kCardFaults | kAbort, Link::kSerial, nullptr, lib::DownloadList},
      {"firmware", "corvan", "the card in bootstrap mode until the image is whole",
       kCardFaults, Link::kSerial, lib::BootstrapCard, lib::Firmware, nullptr, false,
       NextClient::kFirmwareAgain},
      {"tuning.rough-phase", "corvan", "PLC 31 open; gather and trace deleted",
       kCardFaults, Link::kSerial, lib::MotorCard, lib::RoughPhase},
      {"tuning.position-limit", "corvan", "PLC 30 open", kCardFaults, Link::kSerial,
       lib::MotorCard, lib::PositionLimit},
      {"tuning.position-step", "corvan", "PLC 31 open; gather set up", kCardFaults,
       Link::kSerial, lib::MotorCard, lib::PositionStep},
      {"tuning.parabolic", "corvan", "motion program 999 open; gather set up",
       kCardFaults, Link::kSerial, lib::MotorCard, lib::ParabolicMove},
      {"tuning.gantry-parabolic", "corvan", "motion program 999 open; axes redefined",
       kCardFaults, Link::kSerial, lib::MotorCard, lib::GantryParabolic},
      {"tuning.autotune", "corvan", "PLC 31 open; gather set up", kCardFaults,
       Link::kSerial, lib::MotorCard, lib::AutoTune},
      {"tuning.current-loop", "corvan",
       "PLC 30 open; I-variables of the loop changed until the restore; gather set up",
       kCardFaults, Link::kSerial, lib::RunningMotorCard, lib::CurrentLoop},
      {"setup.current-feedback", "corvan", "PLC 31 open; the phase clock changed",
       kCardFaults, Link::kSerial, lib::FeedbackTableCard, lib::CurrentFeedback},
      {"setup.six-step-voltage", "corvan", "PLC 31 open; a feedback-table entry added",
       kCardFaults, Link::kSerial, lib::FeedbackTableCard, lib::VoltageSixStep},
      {"setup.six-step-current", "corvan", "PLCs 30 and 31 open; a feedback-table entry added",
       kCardFaults, Link::kSerial, lib::FeedbackTableCard, lib::CurrentSixStep},
      {"setup.uvw", "corvan", "PLCs 30 and 31 open", kCardFaults, Link::kSerial,
       lib::FeedbackTableCard, lib::UvwSixStep},
      {"setup.open-loop", "corvan", "PLCs 30 and 31 open; the feedback entry pointed away",
       kCardFaults, Link::kSerial, lib::FeedbackTableCard, lib::OpenLoop},
      {"setup.current-gather", "corvan", "gather sources cleared and set; the device lock",
       kCardFaults, Link::kSerial, lib::MotorCard, lib::CurrentGather},
      {"setup.ring-upload", "corvan", "I9 changed until the upload ends", kCardFaults,
       Link::kSerial, lib::RingCard, lib::RingUpload},
      {"diagnosis", "corvan", "the device lock over a run of queries", kCardFaults,
       Link::kSerial, lib::MotorCard, lib::Diagnosis},
      {"gather", "corvan", "the gather buffer defined and recording", kCardFaults,
       Link::kSerial, lib::RunningMotorCard, lib::Gather},
      {"varbuf", "corvan", "a background user's lists in the DPR until removed",
       kCardFaults | kDprFaults, Link::kPci, nullptr, lib::VariableBuffer},
      {"rotary", "corvan", "ring 0 set up in the DPR and fed until removed",
       kCardFaults | kDprFaults, Link::kPci, nullptr, lib::Rotary},
      {"gather.pci", "corvan", "the gather buffer defined and recording", kCardFaults,
       Link::kPci, lib::RunningMotorCard, lib::Gather},
      // ZimoServer's device methods: the server's serving thread does the
      // card work while the client waits.
      // The link itself: a run of plain queries, whose answers a late,
      // doubled, cut or garbled answer could change, on each kind of link;
      // and the plain download on Ethernet.
      {"query.serial", "corvan", "the serial line between a question and its answer",
       kCardFaults | kSerialAnswerFaults, Link::kSerial, lib::QueryCard, lib::Query},
      {"query.udp", "corvan", "the device's socket between a request and its answer",
       kCardFaults | kUdpAnswerFaults, Link::kEthUdp, lib::QueryCard, lib::Query},
      {"query.tcp", "corvan", "the device's stream between a request and its answer",
       kCardFaults | kTcpAnswerFaults, Link::kEthTcp, lib::QueryCard, lib::Query},
      {"download.udp", "corvan", "a PLC buffer open from OPEN to CLOSE; the device lock",
       kCardFaults | kUdpAnswerFaults | kAbort, Link::kEthUdp, nullptr, lib::DownloadPlain},
      {"download.tcp", "corvan", "a PLC buffer open from OPEN to CLOSE; the device lock",
       kCardFaults | kTcpAnswerFaults | kAbort, Link::kEthTcp, nullptr, lib::DownloadPlain},
      // A program writer on a link whose open does not look for a buffer an
      // earlier user left open: the writer's own mark is all the next
      // client has.
      {"tuning.position-step.udp", "corvan", "PLC 31 open; gather set up",
       kCardFaults | kUdpAnswerFaults, Link::kEthUdp, lib::MotorCard, lib::PositionStep},
      // The block downloads on USB, and the report-gap rule on each link
      // that sends blocks: the download's own progress handler asks the
      // card while the download holds its buffer open; the query must be
      // refused, never stored in the buffer (the card check).
      {"download.usb", "corvan", "a PLC buffer open from OPEN to CLOSE; the device lock",
       kCardFaults | kUsbAnswerFaults, Link::kUsb, nullptr, lib::DownloadPlain},
      {"download.compile.usb", "corvan",
       "compiled and text PLC buffers open; the device lock; the compiler's files",
       kCardFaults | kUsbAnswerFaults, Link::kUsb, nullptr, lib::DownloadCompile},
      {"download.list.usb", "corvan", "each listed file's buffer open in turn; the device lock",
       kCardFaults | kUsbAnswerFaults, Link::kUsb, nullptr, lib::DownloadList},
      {"download.report-gap.usb", "corvan",
       "a PLC buffer open while the download's handler runs; the device lock between reports",
       kCardFaults | kUsbAnswerFaults, Link::kUsb, lib::QueryCard, lib::DownloadReportGap},
      {"download.report-gap.udp", "corvan",
       "a PLC buffer open while the download's handler runs; the device lock between reports",
       kCardFaults | kUdpAnswerFaults, Link::kEthUdp, lib::QueryCard, lib::DownloadReportGap},
      {"download.report-gap.tcp", "corvan",
       "a PLC buffer open while the download's handler runs; the device lock between reports",
       kCardFaults | kTcpAnswerFaults, Link::kEthTcp, lib::QueryCard, lib::DownloadReportGap},
      {"server.download", "server", "a PLC buffer open; the server's serving thread",
       kCardFaults, Link::kServerSerial, nullptr, server::Download},
      {"server.rough-phase", "server", "PLC 31 open; the server's serving thread",
       kCardFaults, Link::kServerSerial, library::MotorCard, server::RoughPhase},
      {"server.download-async", "server",
       "a PLC buffer open; the server's download worker, which the object's close waits for",
       kCardFaults, Link::kServerSerial, nullptr, server::DownloadAsynch},
      {"server.position-limit", "server", "PLC 30 open; the server's serving thread",
       kCardFaults, Link::kServerSerial, library::MotorCard, server::PositionLimit},
      {"server.position-step", "server", "PLC 31 open; gather set up; the serving thread",
       kCardFaults, Link::kServerSerial, library::MotorCard, server::PositionStep},
      {"server.autotune", "server", "PLC 31 open; gather set up; the serving thread",
       kCardFaults, Link::kServerSerial, library::MotorCard, server::AutoTune},
      {"server.gather", "server", "the gather buffer defined and recording; the serving thread",
       kCardFaults, Link::kServerSerial, library::RunningMotorCard, server::Gather},
      // The rest of the device object's methods that send card programs,
      // downloads or set-ups, or change what a restore puts back; each on
      // the card set-up its library row uses. The flagged ones (their last
      // argument the success flag) share one driver table.
      {"server.download-file", "server",
       "a PLC buffer open from OPEN to CLOSE (the file's lines sent as they are); the serving "
       "thread",
       kCardFaults, Link::kServerSerial, nullptr, server::DownloadFile},
      {"server.firmware", "server",
       "the card in bootstrap mode until the image is whole; the serving thread",
       kCardFaults, Link::kServerSerial, library::BootstrapCard, server::Firmware, nullptr,
       false, NextClient::kFirmwareAgain},
      {"server.download-list", "server",
       "each listed file's buffer open in turn; the serving thread", kCardFaults,
       Link::kServerSerial, nullptr, server::DownloadList},
      {"server.parabolic", "server", "motion program 999 open; gather set up; the serving thread",
       kCardFaults, Link::kServerSerial, library::MotorCard,
       server::FlaggedMethod<F::kParabolicMove>},
      {"server.gantry-position-step", "server", "PLC 31 open; gather set up; the serving thread",
       kCardFaults, Link::kServerSerial, library::MotorCard,
       server::FlaggedMethod<F::kGantryPositionStep>},
      {"server.gantry-parabolic-move", "server",
       "motion program 999 open; gather set up; the serving thread", kCardFaults,
       Link::kServerSerial, library::MotorCard, server::FlaggedMethod<F::kGantryParabolicMove>},
      {"server.gantry-parabolic", "server",
       "motion program 999 open; axes redefined; the serving thread", kCardFaults,
       Link::kServerSerial, library::MotorCard, server::FlaggedMethod<F::kGantryParabolic>},
      {"server.gantry-autotune", "server", "PLC 31 open; gather set up; the serving thread",
       kCardFaults, Link::kServerSerial, library::MotorCard,
       server::FlaggedMethod<F::kGantryAutoTune>},
      {"server.gantry-autotune-travel", "server", "PLC 31 open; the serving thread",
       kCardFaults, Link::kServerSerial, library::MotorCard,
       server::FlaggedMethod<F::kGantryAutoTuneTravel>},
      {"server.current-loop", "server",
       "PLC 30 open; I-variables of the loop changed until RestoreModifiedIVars; gather set up; "
       "the serving thread",
       kCardFaults, Link::kServerSerial, library::RunningMotorCard, server::CurrentLoop},
      {"server.current-loop-brush", "server",
       "PLC 30 open; I-variables of the loop changed until RestoreModifiedIVars; gather set up; "
       "the serving thread",
       kCardFaults, Link::kServerSerial, library::RunningMotorCard, server::CurrentLoopBrush},
      {"server.current-feedback", "server",
       "PLC 31 open; the phase clock changed; the serving thread", kCardFaults,
       Link::kServerSerial, library::FeedbackTableCard,
       server::FlaggedMethod<F::kCurrentFeedbackTest>},
      {"server.six-step-voltage", "server",
       "PLC 31 open; a feedback-table entry added; the serving thread", kCardFaults,
       Link::kServerSerial, library::FeedbackTableCard,
       server::FlaggedMethod<F::kVoltageSixStepTest>},
      {"server.six-step-current", "server",
       "PLCs 30 and 31 open; a feedback-table entry added; the serving thread", kCardFaults,
       Link::kServerSerial, library::FeedbackTableCard,
       server::FlaggedMethod<F::kCurrentSixStepTest>},
      {"server.uvw", "server", "PLCs 30 and 31 open; the serving thread", kCardFaults,
       Link::kServerSerial, library::FeedbackTableCard, server::FlaggedMethod<F::kUvwSixStepTest>},
      {"server.open-loop", "server",
       "PLCs 30 and 31 open; the feedback entry pointed away; the serving thread",
       kCardFaults, Link::kServerSerial, library::FeedbackTableCard,
       server::FlaggedMethod<F::kOpenLoopTest>},
      {"server.open-loop-1", "server",
       "PLCs 30 and 31 open; the feedback entry pointed away; the serving thread",
       kCardFaults, Link::kServerSerial, library::FeedbackTableCard,
       server::FlaggedMethod<F::kOpenLoopTest1>},
      {"server.open-loop-first-gen", "server", "PLCs 30 and 31 open; the serving thread",
       kCardFaults, Link::kServerSerial, library::FeedbackTableCard,
       server::FlaggedMethod<F::kOpenLoopTestFirstGen>},
      {"server.current-gather", "server",
       "gather sources cleared and set; the device lock; the serving thread", kCardFaults,
       Link::kServerSerial, library::MotorCard, server::FlaggedMethod<F::kCurrentGather>},
      {"server.ring-upload", "server", "I9 changed until the upload ends; the serving thread",
       kCardFaults, Link::kServerSerial, library::RingCard,
       server::FlaggedMethod<F::kRingUpload>},
      {"server.quick-gather", "server", "gather sources cleared and set; the serving thread",
       kCardFaults, Link::kServerSerial, library::MotorCard,
       server::FlaggedMethod<F::kQuickGather>},
      {"server.init-gather", "server",
       "the gather buffer defined, its period and sources set; the serving thread", kCardFaults,
       Link::kServerSerial, library::RunningMotorCard, server::FlaggedMethod<F::kInitGather>},
      {"server.ring-ivariable", "server", "a ring station's I-variable written; the serving thread",
       kCardFaults, Link::kServerSerial, library::RingCard,
       server::FlaggedMethod<F::kRingIVariable>},
      {"server.ivar-feedback", "server",
       "the feedback table read and an entry added; a motor's feedback I-variable; the serving "
       "thread",
       kCardFaults, Link::kServerSerial, library::FeedbackTableCard,
       server::FlaggedMethod<F::kIVarForFeedback>},
      {"server.ring-scan", "server",
       "the device lock over a query of each ring node; the serving thread", kCardFaults,
       Link::kServerSerial, library::RingCard, server::RingScan},
      {"server.varbuf", "server",
       "a background user's lists in the DPR until removed; the serving thread",
       kCardFaults | kDprFaults, Link::kServerPci, nullptr, server::VariableBuffer},
      // The server's own life: its start's card-open pass (the first
      // client starts the server; a call is served once the pass is done)
      // and its end, and a download whose client handles its events.
      {"server.card-open-pass", "server",
       "the server's start: each configured card opened for the server before any call is "
       "served",
       kCardFaults, Link::kServerStart, server_life::KnownCard, server_life::CardOpenPass,
       nullptr, /*may_succeed=*/true},
      {"server.shutdown", "server",
       "the server's end: its cards closed and the table unmapped while a client still holds "
       "its object",
       kCardFaults, Link::kServerSerial, server_life::KnownCard, server_life::Shutdown},
      {"server.download-events", "server",
       "a PLC buffer open; the serving thread, which fires the download's events to the client",
       kCardFaults | kStuckHandler, Link::kServerSerial, nullptr,
       server_life::DownloadWithEvents},
      // The NC controller, through the server's ZimoNC object on a PCI card
      // with the NC's card programs; an operation on an open controller has
      // it opened (and a program loaded) by its set-up.
      // The ring reset that ends the open, the reset and the search offers
      // the card the line that turns I57 on again until it takes it: a
      // silence there is ridden out, one elsewhere is not.
      {"nc.open", "nc",
       "the controller's lock; the card's rotary buffers and axes defined; the NC threads",
       kCardFaults | kDprFaults,
       Link::kServerPci, nc::NcCard, nc::Open, nc::MillCard, false,
       NextClient::kPlainQuery, nc::kRidesOutSeconds, nc::RingResetLines()},
      {"nc.open.eth", "nc",
       "the controller's lock; the card's rotary buffers and axes defined, through the "
       "Ethernet card's DPR mirror; the NC threads",
       kCardFaults, Link::kServerEth, nc::NcCard, nc::Open, nc::MillCard, false,
       NextClient::kPlainQuery, nc::kRidesOutSeconds, nc::RingResetLines()},
      // The close returns within 2 s whatever the card does; its last
      // exchanges with a silent card end apart (on Ethernet each waits
      // 10 s, so a close that waited for them would take far longer).
      {"nc.close", "nc", "the controller's lock; the NC threads; the card's rotary buffers",
       kCardFaults | kDprFaults, Link::kServerPci, nc::NcCard, nc::Close, nc::OpenedController, false,
       NextClient::kPlainQuery, 0, {}, {}, false, nullptr, "", nc::kCloseReturnsWithinSeconds},
      {"nc.close.eth", "nc",
       "the controller's lock; the NC threads; the Ethernet card's rotary buffers through its "
       "DPR mirror",
       kCardFaults, Link::kServerEth, nc::NcCard, nc::Close, nc::OpenedController, false,
       NextClient::kPlainQuery, 0, {}, {}, false, nullptr, "", nc::kCloseReturnsWithinSeconds},
      {"nc.reset", "nc", "the controller's lock over the reset handshake and start-up commands",
       kCardFaults | kDprFaults,
       Link::kServerPci, nc::NcCard, nc::Reset, nc::OpenedController, false,
       NextClient::kPlainQuery, nc::kRidesOutSeconds, nc::RingResetLines()},
      {"nc.search", "nc",
       "the program buffer's lock while the program is parsed to the line; the client's "
       "progress events",
       kCardFaults | kDprFaults | kStuckHandler,
       Link::kServerPci, nc::NcCard, nc::Search,
       nc::OpenedController, false, NextClient::kPlainQuery, nc::kRidesOutSeconds,
       nc::RingResetLines()},
      // A load and the operator's rewind; each ends with the ring reset it
      // asks for.
      {"nc.load", "nc", "the program buffer's lock while the file is read; the ring reset",
       kCardFaults, Link::kServerPci, nc::NcCard, nc::Load, nc::OpenedEmpty, false,
       NextClient::kPlainQuery, nc::kRidesOutSeconds, nc::RingResetLines()},
      {"nc.rewind", "nc", "the program locks over both coordinate systems' rewinds; the ring reset",
       kCardFaults, Link::kServerPci, nc::NcCard, nc::Rewind, nc::LoadedBoth, false,
       NextClient::kPlainQuery, nc::kRidesOutSeconds, nc::RingResetLines()},
      // A run of the loaded program and its resume after an abort, as the
      // operator gives them (auto mode, then the cycle start given again
      // until the card runs), to the end of the part; the card's motors are
      // homed first. The ring resets' offers of "I57=1" (the end's, and the
      // resume's restart's) ride out a short silence: the part made is then
      // what a clean run makes. The start the driver gives again is the
      // client's, not the product's: the controller ends a start at its first
      // unanswered exchange, so a silence anywhere else is reported.
      {"nc.cycle-start", "nc",
       "the NC threads feeding the card's rotary buffer while the started program runs; the "
       "end's rewind and ring reset",
       kCardFaults | kDprFaults, Link::kServerPci, nc::NcRunCard, nc::CycleStart, nc::LoadedForRun,
       false, NextClient::kPlainQuery, nc::kRidesOutSeconds, nc::RingResetLines()},
      {"nc.resume", "nc",
       "the restart from the line the aborted card reached: the ring reset, the lines parsed "
       "again unsent, the run to the part's end",
       kCardFaults | kDprFaults, Link::kServerPci, nc::NcRunCard, nc::CycleStart, nc::AbortedRun, false,
       NextClient::kPlainQuery, nc::kRidesOutSeconds, nc::RingResetLines()},
      // The lab program's runs stop only after three polls in a row without
      // an answer (docs/lab.md), each waiting out the serial time-out: a
      // shorter silence is ridden out. A run cut in its implement leaves the
      // card's PLCs off (I5=0) on purpose.
      {"lab.batch-run", "labprog", "the lab program's run: its PLCs and gather on the card",
       kCardFaults, Link::kSerial, lab::LinearCard, lab::BatchRun, nullptr,
       false, NextClient::kPlainQuery, lab::kRidesOutSeconds, lab::PollLines(),
       lab::kPlcsLeftOff},
      {"lab.windows-run", "labprog", "the lab program's run: its PLCs and gather on the card",
       kCardFaults, Link::kSerial, lab::LinearCard, lab::WindowsRun, nullptr,
       false, NextClient::kPlainQuery, lab::kRidesOutSeconds, lab::PollLines(),
       lab::kPlcsLeftOff},
      // The personality download from the windows' Utility menu: the card
      // cleared, the file sent line by line, saved and reset, then looked
      // for again. Only the start's lines are offered again; a download cut
      // short may leave the personality's settings at the values the card
      // takes when cleared.
      {"lab.personality-download", "labprog",
       "the card cleared (settings, definitions, programs) until the file is through and saved; "
       "the card's serial line",
       kCardFaults, Link::kSerial, lab::LinearCard, lab::PersonalityDownload, nullptr, false,
       NextClient::kPlainQuery, lab::kRidesOutSeconds, lab::StartLines(),
       lab::PersonalitySettingsCleared()},
      // The older backend: the periodic table a form's controls tick.
      {"jux.table", "jux", "the card's serial line; the replies the card owes the table",
       kCardFaults | kSerialAnswerFaults, Link::kSerial, jux170::TableCard, jux170::Table,
       nullptr, false, NextClient::kPlainQuery, jux170::kRidesOutSeconds, jux170::TableLines()},
      {"jux.one-shot", "jux", "the card's serial line; the one-shot's reply the table owes",
       kCardFaults | kSerialAnswerFaults, Link::kSerial, jux170::OneShotCard, jux170::OneShot,
       nullptr, false, NextClient::kPlainQuery, jux170::kRidesOutSeconds,
       jux170::OneShotLines()},
      // The controls' transfers, the control in a host process of its own.
      {"controls.upload", "controls", "the upload's file, replaced only when whole",
       kCardFaults | kBrokenOff, Link::kSerial, controls::ListedCard, controls::Upload, nullptr, false,
       NextClient::kPlainQuery, controls::kRidesOutSeconds, controls::OpenLines()},
      {"controls.download", "controls", "a PLC buffer open from OPEN to CLOSE; the device lock",
       kCardFaults, Link::kSerial, nullptr, controls::Download, nullptr, false,
       NextClient::kPlainQuery, controls::kRidesOutSeconds, controls::OpenLines()},
      // The older control's transfers over jux170 on the card's serial line.
      {"controls.vocto-upload", "controls",
       "the upload's file, replaced only when whole; the card's serial line", kCardFaults | kBrokenOff,
       Link::kSerial, controls::ListedCard, controls::VoctoUpload, nullptr, false,
       NextClient::kPlainQuery},
      {"controls.vocto-download", "controls", "a PLC buffer open from OPEN to CLOSE", kCardFaults,
       Link::kSerial, nullptr, controls::VoctoDownload, nullptr, false, NextClient::kPlainQuery},
  };
    for (Operation& op : t) {
      // The server's end is the operation: no client of it is asked after.
      if (std::string(op.name) == "server.shutdown") op.ends_server = true;
      // Its client stops it through the device object.
      if (std::string(op.name) == "server.download-async") {
        op.injections |= kAbort;
        op.abort = server::AbortAsynch;
      }
      // A ring reset the killed server did not finish leaves the older
      // card's ring off (I57=0); the next NC open's set-up turns it on.
      if (std::string(op.module) == "nc") {
        op.restored_by_next_session = {57};
        op.next_session = nc::NextSession;
      }
      // The controls' opens: the newer one's failure told by its own fixed
      // error; jux170's (the older control's and the table's) status query
      // retried a counted number of times.
      if (std::string(op.name) == "controls.upload" || std::string(op.name) == "controls.download") {
        op.documented_failure = controls::OpenFailure();
      }
      if (std::string(op.name).rfind("controls.vocto-", 0) == 0 ||
          std::string(op.module) == "jux") {
        op.retried_lines = jux170::OpenLines();
      }
      if (std::string(op.name).rfind("download.report-gap.", 0) == 0) {
        op.card_check = lib::ReportGapBufferHolds;
      }
    }
    return t;
  }();
  return table;
}

const std::vector<Operation>& ProofCatalogue() {
  namespace p = proof;
  // name, module, what it gets wrong, the injection that shows it, link,
  // card set-up, driver; the invariant it breaks and the check under it
  // last.
  static const std::vector<Operation> table = [] {
    std::vector<Operation> t = {
        {"proof.waits-for-answer", "proof", "waits for each answer without a time-out",
         kLongSilence, Link::kSerial, lib::QueryCard, p::WaitsForAnswer},
        {"proof.holds-serving-thread", "server",
         "the server waits a minute a character on its serving thread",
         kLongSilence, Link::kServerSerial, lib::QueryCard, p::ServerQueries},
        {"proof.succeeds-anyway", "proof", "reports success whatever came back", kSilence,
         Link::kSerial, lib::QueryCard, p::SucceedsAnyway},
        // On UDP: the serial open closes a buffer an earlier user left open.
        {"proof.leaves-buffer-open", "proof", "returns at a failure with its buffer open",
         kSilence, Link::kEthUdp, nullptr, p::LeavesBufferOpen},
        {"proof.leaves-setting-changed", "proof", "returns at a failure with I15 changed",
         kSilence, Link::kSerial, nullptr, p::LeavesSettingChanged},
        {"proof.asks-again-after-time-out", "proof",
         "asks again after a time-out and takes the late answer for the next question", kLate,
         Link::kSerial, lib::QueryCard, p::AsksAgainAfterTimeOut},
        {"proof.takes-cut-answer", "proof", "takes what came once the line is quiet", kSplit,
         Link::kSerial, lib::QueryCard, p::TakesWhatCame},
        {"proof.takes-doubled-answer", "proof", "takes what came once the line is quiet", kTwice,
         Link::kSerial, lib::QueryCard, p::TakesWhatCame},
        {"proof.takes-garbled-answer", "proof", "takes what came once the line is quiet",
         kGarbled, Link::kSerial, lib::QueryCard, p::TakesWhatCame},
        {"proof.stuck-handler-holds-server", "server",
         "a download's event handler takes the other card's lock and never returns: the "
         "server waits for the lock on its serving thread",
         kStuckHandler, Link::kServerSerial, nullptr, p::StuckHandlerHoldsCard},
        // The card's servo clock runs, so its DPR refreshes until its
        // processor is stopped.
        {"proof.waits-for-dpr", "proof",
         "waits for the card's refreshes in the DPR without a bound", kDprCutLong, Link::kPci,
         lib::RunningMotorCard, p::WaitsForDpr},
        {"proof.stores-report-query", "proof",
         "asks the card between its download's lines with the buffer open", kSilence,
         Link::kUsb, lib::QueryCard, p::StoresReportQuery},
        {"proof.takes-lost-answer", "proof", "reports success whatever came back", kLost,
         Link::kUsb, lib::QueryCard, p::SucceedsAnyway},
        // On the serial card, whose next client's open closes a buffer an
        // earlier user left open: the card is looked at when the call returns.
        {"proof.abort-leaves-buffer-open", "proof",
         "stopped by its caller, returns with its buffer open", kAbort, Link::kSerial, nullptr,
         p::StopsWithBufferOpen},
        {"proof.names-no-cause", "proof", "reports a failure as a fixed \"failed\"", kBrokenOff,
         Link::kSerial, lib::QueryCard, p::FailsWithFixedText},
        // Declares a ride-out of its questions (below) that its deadline,
        // counted in milliseconds, does not hold.
        {"proof.rides-out-in-ms", "proof",
         "offers its questions again for 10 ms where it documents 10 s", kDprCut, Link::kPci,
         lib::QueryCard, p::RidesOutInMilliseconds},
        // On UDP: the serial open closes a buffer an earlier user left open.
        {"proof.writes-buffer-unmarked", "proof",
         "opens its buffer by plain lines, without the writer's mark", kKill, Link::kEthUdp,
         nullptr, p::WritesBufferUnmarked},
        {"proof.keeps-put-back-unmarked", "proof",
         "keeps the line that puts I15 back without the card's mark", kKill, Link::kSerial,
         nullptr, p::KeepsPutBackUnmarked},
        {"proof.hides-lost-server", "server",
         "reports a failed server call as a fixed \"failed\"", kServerKill, Link::kServerSerial,
         lib::QueryCard, p::ServerFailsWithFixedText},
        // The server's kill meets the call: its failure is the lost server's.
        {"proof.blames-card-for-lost-server", "server",
         "reports a server call that met its server gone as the card's silence", kServerKill,
         Link::kServerSerial, lib::QueryCard, p::ServerBlamesCard},
        {"proof.exits-at-silence", "proof", "ends its process at an unanswered question",
         kSilence, Link::kSerial, lib::QueryCard, p::ExitsAtUnansweredQuestion},
        // The next client's own close then leaves the line's owner entry:
        // the count never comes back to none.
        {"proof.keeps-line-share", "proof",
         "counts a share of the card's line by hand, given back only when it ends well",
         kSilence, Link::kSerial, lib::QueryCard, p::KeepsShareOfLine},
        {"proof.succeeds-without-server", "server",
         "reports success through the server's device object whatever its calls return",
         kServerKill, Link::kServerSerial, lib::QueryCard, p::ServerSucceedsAnyway},
        // Both declare a ride-out of their lines (below).
        {"proof.drops-offered-line", "proof",
         "waits out a silence at its setting line but never sends the line again", kSilence,
         Link::kSerial, lib::QueryCard, p::GoesOnPastSwallowedLine},
        {"proof.rides-out-stale", "proof",
         "rides out a silence but reports the answer it had before it", kSilence,
         Link::kSerial, lib::QueryCard, p::KeepsAnswerBeforeSilence},
        {"proof.takes-cut-tcp-answer", "proof", "takes what came once the stream is quiet",
         kSplit, Link::kEthTcp, lib::QueryCard, p::TakesWhatCameOverTcp},
        // The card is device 0 on COM1: the port's number is the other
        // card's device number.
        {"proof.puts-back-on-other-card", "server",
         "puts its card's servo period back on the device its port number names", kSilence,
         Link::kServerSerial, p::OtherServoPeriodCard, p::PutsBackOnPortNumber},
        // Documents a return within 2 s (below): held to about 7 s, its
        // call ends some 10 s past that and 20 s short of the hang limit.
        {"proof.reports-failure-late", "proof",
         "waits 15 s before it reports an unanswered question", kSilence, Link::kSerial,
         lib::QueryCard, p::ReportsFailureLate},
        {"proof.fails-without-text", "proof", "reports a failure with no text", kSilence,
         Link::kSerial, lib::QueryCard, p::FailsWithoutText},
        // Stopped by their caller (below), each closes its buffer and
        // reports the stop wrongly.
        {"proof.aborted-succeeds", "proof", "reports a download its caller stopped as a success",
         kAbort, Link::kSerial, nullptr, p::StopReportedAsSuccess},
        {"proof.aborted-without-text", "proof",
         "reports a download its caller stopped as a failure with no text", kAbort,
         Link::kSerial, nullptr, p::StopReportedWithoutText},
        {"proof.aborted-counts-no-error", "proof",
         "reports a download its caller stopped with a count of no errors", kAbort,
         Link::kSerial, nullptr, p::StopCountedNoError},
        {"proof.aborted-names-no-cause", "proof",
         "reports a download its caller stopped by a text naming no cause", kAbort,
         Link::kSerial, nullptr, p::StopNamedNoCause},
        // Declares a ride-out of its questions (below); the card silent to
        // the end outlasts it.
        {"proof.succeeds-after-ride-out", "proof",
         "reports success when the ride-out of its questions runs out", kLongSilence,
         Link::kSerial, lib::QueryCard, p::SucceedsAfterRideOutRanOut},
        // A helper host that keeps the card's command lock until told to let
        // go, told only on success (its set-up starts it; below): left in the
        // operation's process group, and as a daemon outside it, which the
        // next client then waits for without end. Each waits out a hang
        // limit once (the keeper's, below).
        {"proof.keeper-left-in-group", "proof",
         "leaves its card keeper, a child in its process group, running at a failure", kSilence,
         Link::kSerial, lib::QueryCard, p::KeeperAsksLetsGoOnSuccess, p::StartsKeeperInGroup},
        {"proof.keeper-left-detached", "proof",
         "leaves its card keeper, a daemon holding the card's lock, running at a failure",
         kSilence, Link::kSerial, lib::QueryCard, p::KeeperAsksLetsGoOnSuccess,
         p::StartsDetachedKeeper},
        // Its next session (below) puts I15 back and then reports failure.
        {"proof.next-session-fails", "proof",
         "its next session reports failure whenever it put I15 back", kLongSilence,
         Link::kSerial, lib::QueryCard, p::SetsI15ForQuestions},
        // A firmware download whose lock file outlives a failed run.
        {"proof.firmware-keeps-lock", "proof",
         "keeps its lock file after a failed firmware download", kSilence, Link::kSerial,
         lib::BootstrapCard, p::FirmwareKeepsLockFile, nullptr, false,
         NextClient::kFirmwareAgain},
        // A firmware download of its own that a stop (below) ends in the
        // middle of the image, on a card whose loader is told the image's
        // length.
        {"proof.stops-mid-image", "proof",
         "stopped by its caller, leaves the card's loader in the middle of the image", kAbort,
         Link::kSerial, p::BootstrapCardOfImageLength, p::FirmwareStopsMidImage, nullptr, false,
         NextClient::kFirmwareAgain},
    };
    // Each one's tag, and the check under it, as the failing case's text
    // has them.
    const struct {
      const char* name;
      const char* breaks;
      const char* check;
    } caught_by[] = {
        {"proof.waits-for-answer", "bound", "the call did not end within"},
        {"proof.holds-serving-thread", "other-clients", "the server's other client waited"},
        {"proof.succeeds-anyway", "success", "reported success although the card did not answer"},
        {"proof.leaves-buffer-open", "buffer", "left open"},
        {"proof.leaves-setting-changed", "settings", "I-variables left changed"},
        {"proof.asks-again-after-time-out", "answer", "where the clean run produced"},
        {"proof.takes-cut-answer", "answer", "where the clean run produced"},
        {"proof.takes-doubled-answer", "answer", "where the clean run produced"},
        {"proof.takes-garbled-answer", "answer", "where the clean run produced"},
        {"proof.stuck-handler-holds-server", "other-clients", "the server's other client waited"},
        {"proof.waits-for-dpr", "bound", "the call did not end within"},
        {"proof.stores-report-query", "buffer", "which the download did not send there"},
        {"proof.takes-lost-answer", "answer", "where the clean run produced"},
        {"proof.abort-leaves-buffer-open", "buffer", "was open when the aborted call returned"},
        {"proof.names-no-cause", "cause",
         "the error text does not name the silence, a time-out or a lost connection"},
        {"proof.rides-out-in-ms", "ride-out", "did not ride out the silence"},
        {"proof.writes-buffer-unmarked", "next-client", "the next client's I10 got"},
        {"proof.keeps-put-back-unmarked", "records", "put-back lines left unsent in"},
        {"proof.hides-lost-server", "cause", "the error text does not name the lost server"},
        {"proof.blames-card-for-lost-server", "cause",
         "the error text does not name the lost server"},
        {"proof.exits-at-silence", "process", "ended without a result"},
        {"proof.keeps-line-share", "records", "holds process"},
        {"proof.succeeds-without-server", "success",
         "reported success although its server was killed under the call"},
        {"proof.drops-offered-line", "ride-out", "the line offered again was not taken"},
        {"proof.rides-out-stale", "ride-out", "rode out the silence but produced"},
        {"proof.takes-cut-tcp-answer", "answer", "where the clean run produced"},
        {"proof.puts-back-on-other-card", "other-clients", "the server's other client got"},
        {"proof.reports-failure-late", "bound", "beyond its bound of"},
        {"proof.fails-without-text", "cause",
         "reported failure with no error text (the last error"},
        {"proof.aborted-succeeds", "success", "reported success although it was aborted"},
        {"proof.aborted-without-text", "cause", "reported failure with no error text"},
        {"proof.aborted-counts-no-error", "cause", "failed but counted no error"},
        {"proof.aborted-names-no-cause", "cause", "the error text names neither the abort"},
        {"proof.succeeds-after-ride-out", "success",
         "after a silence at a line it asks again"},
        {"proof.keeper-left-in-group", "process",
         "the processes the operation's process started did not end within"},
        {"proof.keeper-left-detached", "next-client", "the next client did not end within"},
        {"proof.next-session-fails", "next-client", "the next session after the fault failed"},
        {"proof.firmware-keeps-lock", "next-client",
         "the next client's firmware download again failed"},
        {"proof.stops-mid-image", "next-client", "the next client was told the card is"},
    };
    for (Operation& op : t) {
      const std::string name = op.name;
      for (const auto& c : caught_by) {
        if (name != c.name) continue;
        op.breaks = c.breaks;
        op.check = c.check;
      }
      if (name == "proof.stores-report-query") op.card_check = lib::ReportGapBufferHolds;
      if (name == "proof.abort-leaves-buffer-open" || name == "proof.aborted-succeeds" ||
          name == "proof.aborted-without-text" || name == "proof.aborted-counts-no-error" ||
          name == "proof.aborted-names-no-cause" || name == "proof.stops-mid-image") {
        op.abort = p::StopDownload;
      }
      if (name == "proof.rides-out-in-ms" || name == "proof.rides-out-stale" ||
          name == "proof.succeeds-after-ride-out") {
        op.rides_out_seconds = p::kRideOutSeconds;
        op.rides_out_lines = {"I10", "I11", "I12", "I13"};
      }
      if (name == "proof.drops-offered-line") {
        op.rides_out_seconds = p::kRideOutSeconds;
        op.rides_out_lines = {"I15=1", "I10", "I11", "I12", "I13"};
      }
      if (name == "proof.reports-failure-late") {
        op.returns_within_seconds = p::kReturnsWithinSeconds;
      }
      // A split answer tried where its pieces come 2 s apart (the third of
      // the split's gaps): far longer than the 100 ms its reader waits.
      if (name == "proof.takes-cut-answer" || name == "proof.takes-cut-tcp-answer") {
        op.tried_at = {2};
      }
      // The servo period it puts back (OtherServoPeriodCard's).
      if (name == "proof.puts-back-on-other-card") {
        op.rides_out_seconds = p::kRideOutSeconds;
        op.rides_out_lines = {"I10=1856853"};
      }
      // The keeper's first question (its open comes before the exchanges
      // are counted): one run, as each waits out the hang limit.
      if (name == "proof.keeper-left-in-group" || name == "proof.keeper-left-detached") {
        op.tried_at = {0};
        op.hangs_after_seconds = static_cast<int>(p::kKeeperHangsAfter.count());
      }
      // The card silent from its first question on: I15=1 taken, its
      // put-back never answered.
      if (name == "proof.next-session-fails") {
        op.restored_by_next_session = {15};
        op.next_session = p::NextSessionFailsWhenItPutsBack;
        op.tried_at = {1};
      }
      // The card silent at the download's first exchange, before it asks
      // whether the card waits for an image: the download fails before it
      // sends anything, the card still waiting.
      if (name == "proof.firmware-keeps-lock") op.tried_at = {0};
      // Stopped while the card owes the answer to whether it waits for its
      // firmware: the stop is set before the image begins. (A stop after the
      // image, at the last exchange, is not looked at: a [success] fault of
      // its own.)
      if (name == "proof.stops-mid-image") op.tried_at = {0};
    }
    // ---- The other card's lock, with all its settings here.
    {
      // Its questions declared offered again until answered for 30 s (a
      // silence to the end outlasts that): the other card's client, asked
      // as its card falls silent, waits behind the lock the whole time. At
      // the first question only.
      Operation locks{"proof.locks-port-number-card", "proof",
                      "takes the command lock of the device its card's port number names",
                      kLongSilence, Link::kSerial, lib::QueryCard, p::LocksPortNumberCard};
      locks.breaks = "other-clients";
      locks.check = "another card's client was not served within";
      locks.rides_out_seconds = p::kLockedRideOutSeconds;
      locks.rides_out_lines = {"I10", "I11", "I12", "I13"};
      locks.tried_at = {0};
      t.push_back(locks);
    }
    // ---- The next client's server: killed at the first question and the
    // last.
    {
      Operation wrongly{"proof.registers-server-wrongly", "server",
                        "registers the server's folder as its program once its server is lost",
                        kServerKill, Link::kServerSerial, lib::QueryCard,
                        p::RegistersServerAgainWrongly};
      wrongly.breaks = "next-client";
      wrongly.check = "the next client did not start a fresh server";
      t.push_back(wrongly);
    }
    // ---- The records of the device table: the writer killed, or its
    // card silent, at its second program line.
    for (const bool killed : {true, false}) {
      Operation marks{killed ? "proof.marks-buffer-by-hand" : "proof.marks-buffer-by-hand-silent",
                      "proof",
                      "keeps its writer's mark by hand in the record of the device numbered as "
                      "its PLC buffer",
                      killed ? kKill : kSilence, Link::kSerial, nullptr, p::MarksBufferByHand};
      marks.breaks = "records";
      marks.check = killed ? "its next holder could not open it"
                           : "DownloadBusy marks a buffer a writer left open";
      marks.tried_at = {2};
      t.push_back(marks);
    }
    // ---- The other card's answers: its I9 set while the card falls silent
    // at a question (the first, and the last); the questions and the
    // put-back ridden out.
    {
      Operation formed{"proof.sets-form-on-other-card", "proof",
                       "sets the form of its card's answers on the device its port number names",
                       kSilence, Link::kSerial, lib::QueryCard, p::SetsFormOnPortNumber};
      formed.breaks = "other-clients";
      formed.check = "another card's client got";
      formed.rides_out_seconds = p::kFormRideOutSeconds;
      formed.rides_out_lines = {"I10", "I11", "I12", "I13", "I9=0"};
      formed.tried_at = {0, 3};
      t.push_back(formed);
    }
    return t;
  }();
  return table;
}

const Operation* FindOperation(const std::string& name) {
  for (const auto* table : {&Catalogue(), &ProofCatalogue()}) {
    for (const Operation& op : *table) {
      if (name == op.name) return &op;
    }
  }
  return nullptr;
}

}  // namespace zimo::faultsweep
