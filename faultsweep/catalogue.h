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
};

// How the operation's card is reached: a card on a pseudo-terminal serial
// port, a PCI card served by a driver host inside the sweep's process, or
// the serial card behind a running ZimoServer (registered in the sweep's
// home and started by the first client, as a user's program starts it).
enum class Link { kSerial, kPci, kServerSerial };

// What a driver reports, as a caller of the operation sees it.
struct Outcome {
  bool success = false;  // the operation's result says it succeeded
  std::string error;     // the error text the caller can get (messages, last error)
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
};

const std::vector<Operation>& Catalogue();
const Operation* FindOperation(const std::string& name);

}  // namespace zimo::faultsweep
