// The operations the fault sweep runs against a card that falls silent and
// a caller that dies part-way. See catalogue.cc for what belongs in the
// table and how an operation joins it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zimo::cardsim {
class Card;
}

namespace zimo::faultsweep {

// The faults the sweep can inject into one run of an operation.
enum Injection : unsigned {
  // The card stops reading and answering at exchange k, and answers again a
  // few seconds later.
  kSilence = 1u << 0,
  // The process running the operation is killed (SIGKILL) at exchange k.
  kKill = 1u << 1,
  // A client's event handler that never returns (server and NC operations).
  kStuckHandler = 1u << 2,
  // The card stops reading and answering at exchange k and stays silent
  // until the operation has ended: longer than any bound the operation
  // documents, so it must end on its own.
  kLongSilence = 1u << 3,
  // What a line or a network does to the answer of exchange k: it comes
  // later than the caller's time-out, twice, in two pieces with a gap, or
  // as bytes no card sends.
  kLate = 1u << 4,
  kTwice = 1u << 5,
  kSplit = 1u << 6,
  kGarbled = 1u << 7,
  // A download stopped by its caller: ZimoAbortDownload called from
  // another thread of the operation's process while the card owes the
  // answer to exchange k (held until the call has returned).
  kAbort = 1u << 8,
  // The card dies part-way through its answer to exchange k: half of it
  // comes, then nothing until the operation has ended.
  kBrokenOff = 1u << 9,
  // The ZimoServer process itself is killed (SIGKILL) at exchange k (the
  // card holds that answer back until then). The sweep tries it on every
  // entry whose card is behind a server; a broken operation names it.
  kServerKill = 1u << 10,
  // The card's processor stops at exchange k: silent, and its DPR no longer
  // serviced (what the host reads there stays as it was, nothing it writes
  // is taken, no handshake answered); for a few seconds, or until the
  // operation has ended.
  kDprCut = 1u << 12,
  kDprCutLong = 1u << 13,
  // The answer of exchange k never arrives (the card ran the line).
  kLost = 1u << 14,
};
// The card's faults every operation meets.
inline constexpr unsigned kCardFaults = kSilence | kLongSilence | kKill;
// The answer's faults, and those each kind of link can bring: a serial line
// delays, splits and garbles but never repeats; a datagram comes late, twice
// or garbled but always whole; a stream comes late or in pieces, never
// twice or with bytes changed (its checksums and sequence see to that).
inline constexpr unsigned kAnswerFaults = kLate | kTwice | kSplit | kGarbled | kLost;
inline constexpr unsigned kSerialAnswerFaults = kLate | kSplit | kGarbled;
inline constexpr unsigned kUdpAnswerFaults = kLate | kTwice | kGarbled;
inline constexpr unsigned kTcpAnswerFaults = kLate | kSplit;
// A USB bulk or control transfer carries whole packets, checked by their CRC
// and retried by the host controller, and the data toggle drops a packet
// sent again: an answer is never cut, doubled or garbled. What a USB link
// does bring is a card that answers late (it refuses the host's reads until
// its answer is ready) and a transfer that fails after its retries, whose
// answer is then lost.
inline constexpr unsigned kUsbAnswerFaults = kLate | kLost;
// The DPR cut, for the operations that work through the card's DPR.
inline constexpr unsigned kDprFaults = kDprCut | kDprCutLong;

// How the operation's card is reached: a card on a pseudo-terminal serial
// port, a PCI card served by a driver host inside the sweep's process, or
// the serial card behind a running ZimoServer (registered in the sweep's
// home and started by the first client, as a user's program starts it).
// kServerPci: the PCI card behind a running ZimoServer (the NC controller
// works through the card's dual-ported RAM). kServerStart: the serial card
// and a registered ZimoServer that no one has started yet: the operation's
// process starts it, and opens no card through the library before.
// kEthUdp, kEthTcp: the card on Ethernet, by datagrams or a stream.
// kServerEth: the Ethernet card (datagrams, the server's DPR mirror on)
// behind a running ZimoServer. kUsb: the card on USB, served by a driver
// host inside the sweep's process.
enum class Link {
  kSerial,
  kPci,
  kServerSerial,
  kServerPci,
  kServerStart,
  kEthUdp,
  kEthTcp,
  kServerEth,
  kUsb
};

// What a driver reports, as a caller of the operation sees it.
struct Outcome {
  bool success = false;  // the operation's result says it succeeded
  std::string error;     // the error text the caller can get (messages, last error)
  // What the run produced, in a form two runs can be compared by (one line;
  // empty where the driver has nothing to compare).
  std::string result = {};
};

// What the next client, in another process, must meet after a run cut
// short.
enum class NextClient {
  // The card answers a plain query ("I10") right.
  kPlainQuery,
  // A firmware download cut short leaves the card in bootstrap mode, as a
  // card does that has no whole image: the next client is told so
  // (ZimoInBootStrapMode), starts the download again and it succeeds; then
  // the plain query is answered right. A card that left bootstrap mode
  // before the cut must be reported as not in it, and answer the query.
  kFirmwareAgain,
};

// A setting an operation leaves at a value of its own on purpose when it
// cannot finish: the safe state it puts the card in before a step that must
// not be half done, and takes back only once that step is whole (the lab
// program's implement keeps the card's PLCs off, I5=0, from before it deletes
// the old algorithm until the new one is downloaded).
struct LeftOnFailure {
  int ivar;      // the I-variable
  double value;  // the value a run that did not succeed may leave it at
};

// A fixed failure text an operation documents for a silence at some of its
// lines (see Operation::documented_failure).
struct DocumentedFailure {
  std::vector<std::string> lines;  // the command lines, as sent
  std::string text;                // what the failure's text must carry
};

// One operation. `run` is called in a process of its own that has opened
// `device`; `work` is a folder it may write its input files into.
struct Operation {
  const char* name;          // "download.plain", "tuning.rough-phase", ...
  const char* module;        // where its code lives: "corvan", "server", "nc", ...
  const char* holds;         // what it leaves open on the card, or what others wait behind
  unsigned injections;       // Injection bits that apply
  Link link;
  // Card state the operation needs (set-up variables, a running servo
  // clock), given to the card before the operation's process starts; may be
  // null.
  void (*prepare)(cardsim::Card& card);
  Outcome (*run)(std::uint32_t device, const std::string& work);
  // Run in the operation's process before the sweep counts exchanges (an NC
  // controller opened for an operation that needs it open); may be null.
  bool (*setup)(std::uint32_t device, const std::string& work, std::string* failure) = nullptr;
  // The call may rightly succeed after the card fell silent part-way: its
  // driver checks the card's own answer (an operation whose caller only
  // meets it through a later exchange, such as the server's card-open pass).
  bool may_succeed = false;
  NextClient next_client = NextClient::kPlainQuery;
  // A silence of the card the operation is documented to ride out, in
  // seconds (0: none): a silent run whose silence is shorter may succeed,
  // provided the card answered again within that time and the run's result
  // is the clean run's.
  int rides_out_seconds = 0;
  // Where the ride-out holds: the command lines the operation offers the
  // card again until it answers them (within rides_out_seconds). Empty: no
  // line is, and a silence anywhere must be reported. Only a silence at one
  // of these lines may end in success, and then only a strict one: the call
  // succeeded, produced the clean run's result, and the card holds every
  // I-variable the line sets; a silence anywhere else must still be
  // reported.
  std::vector<std::string> rides_out_lines = {};
  // Settings a run that did not succeed (failed, or was killed) may leave at
  // the stated value; any other value, or any other setting changed, is still
  // reported, and a run that succeeded must leave them as it found them.
  std::vector<LeftOnFailure> left_on_failure = {};
  // The operation ends the server: no other client of it is asked through
  // the run.
  bool ends_server = false;
  // What the card must hold after every run, clean or faulted, checked in
  // the sweep's process: empty when it does, else what is wrong (a
  // [buffer] failure's text, built from Check::kBufferLines' entry,
  // check_table.h); may be null.
  std::string (*card_check)(cardsim::Card& card) = nullptr;
  // A deliberately broken operation of the sweep's proof: the invariant the
  // sweep must find it breaking (one of the tags the failures carry; the
  // check under it is `check`, at the end), and the injection that shows
  // it. Empty for the real operations.
  const char* breaks = "";
  // The call is documented to return within this many seconds whatever the
  // card does (0: no such promise; the NC close: 2 s, its card work ending
  // apart). A faulted run is then held to that, on top of twice the clean
  // run's call and kOwnBoundMarginSeconds, not to the card's time-outs.
  double returns_within_seconds = 0;
  // How the operation's caller stops its download from another thread (the
  // abort injection); null: the library's ZimoAbortDownload.
  void (*abort)(std::uint32_t device) = nullptr;
  // Lines the operation offers the card again a counted number of times
  // (tries whose time-outs count polls, not a stated time), so that whether
  // a short silence there outlasts them depends on the machine: such a
  // silence may end either way. A success must be a strict one, as at a
  // ride-out line; a failure must name the cause, as anywhere else.
  std::vector<std::string> retried_lines = {};
  // Where the operation's caller is documented to learn of a failure only by
  // a fixed text that names no cause (the newer control's failed open: its
  // own error 1009, "Unable to start supporting driver. ..."): a silence at
  // one of `lines` may end in a failure whose text carries `text`. Anywhere
  // else, and without that text, the failure must name the cause.
  DocumentedFailure documented_failure = {};
  // After a server kill, or a card silent until the operation ended:
  // I-variables left changed because the work cut short was the server's to
  // finish (or its lines were never answered), and which the
  // operation's next session puts back when it opens (the NC open's set-up
  // turns the older card's rotary ring on again, I57=1, the line a ring
  // reset cut short leaves off). When one of them is left changed after the
  // next client, `next_session` runs in a process of its own and the
  // setting must then be back at its value before the run; null: none.
  std::vector<int> restored_by_next_session = {};
  bool (*next_session)(std::uint32_t device, const std::string& work,
                       std::string* failure) = nullptr;
  // How long the sweep waits for the processes the operation's process
  // started to end, and for its next client, before it calls them hung
  // (0: the sweep's own limit, which a crowded machine's slowest start
  // stays within). Shorter only for the proof's card keepers, which never
  // end by themselves: any limit catches them.
  int hangs_after_seconds = 0;
  // A broken operation of the proof: a distinctive part of the failing
  // case's text of the one check (below its tag, `breaks`) it must trip,
  // such as "the line offered again was not taken" under [ride-out]. Empty
  // for the real operations.
  const char* check = "";
  // A broken operation of the proof tried at these exchanges in place of
  // the first, the first opening and the last: where its fault shows
  // whatever the machine's load (a split answer's longest gap). Empty: the
  // usual ones.
  std::vector<int> tried_at = {};
};

const std::vector<Operation>& Catalogue();
// The broken operations that prove the sweep can fail (never swept unless
// asked for).
const std::vector<Operation>& ProofCatalogue();
// An operation of either table by its name; null when there is none.
const Operation* FindOperation(const std::string& name);

}  // namespace zimo::faultsweep
