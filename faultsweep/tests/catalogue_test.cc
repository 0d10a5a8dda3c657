// The catalogue as the sweep program reads it: each operation is found by
// its own name, so no entry shadows another and none is unreachable.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "catalogue.h"
#include "sweep.h"

namespace zimo::faultsweep {
namespace {

// The invariants a failing case names, as its tag.
const std::set<std::string> kInvariants = {"bound",    "success",     "answer",
                                           "cause",    "buffer",      "settings",
                                           "ride-out", "next-client", "other-clients",
                                           "process",  "records"};

TEST(Catalogue, EachNameFindsItsOwnEntry) {
  std::set<std::string> seen;
  for (const auto* table : {&Catalogue(), &ProofCatalogue()}) {
    for (const Operation& op : *table) {
      EXPECT_TRUE(seen.insert(op.name).second) << op.name << " is in the catalogue twice";
      EXPECT_EQ(FindOperation(op.name), &op) << op.name;
      EXPECT_NE(op.run, nullptr) << op.name;
      EXPECT_NE(std::string(op.holds), "") << op.name;
    }
  }
  EXPECT_EQ(FindOperation("server.no-such-method"), nullptr);
}

// A real operation breaks nothing on purpose; a broken one names the
// invariant it breaks and is tried with exactly one injection (the one
// that shows it).
TEST(Catalogue, BrokenOperationsNameWhatTheyBreak) {
  for (const Operation& op : Catalogue()) {
    EXPECT_STREQ(op.breaks, "") << op.name;
    EXPECT_STREQ(op.check, "") << op.name;
  }
  for (const Operation& op : ProofCatalogue()) {
    EXPECT_EQ(kInvariants.count(op.breaks), 1u) << op.name << " breaks " << op.breaks;
    EXPECT_NE(op.injections, 0u) << op.name;
    EXPECT_EQ(op.injections & (op.injections - 1), 0u) << op.name << ": one injection";
  }
}

// The checks under the tags, by the text their failing cases carry, that
// the proof must reach: a broken operation trips each (and is caught only
// on it, ProofVerdict). Not listed: [next-client]'s "did not start a fresh
// server" after a server kill, which no operation can trip (the next
// client's activation and the table it maps are the library's and the
// server's), the checks of the sweep's own steps (a process or card that
// did not start), [next-client]'s hang of the client after a clean run's
// server end (measured for the real rows only, and hung only by what hangs
// the next client before it), and those no broken operation trips yet
// (faultsweep/NOTES.md, 2026-12-17 (2) and (3)).
const std::set<std::pair<std::string, std::string>> kChecks = {
    {"bound", "the call did not end within"},
    {"bound", "beyond its bound of"},
    {"success", "reported success although it was aborted"},
    {"success", "after a silence at a line it asks again"},
    {"cause", "reported failure with no error text"},
    {"cause", "reported failure with no error text (the last error"},
    {"cause", "failed but counted no error"},
    {"cause", "the error text names neither the abort"},
    {"success", "reported success although the card did not answer"},
    {"success", "reported success although its server was killed under the call"},
    {"answer", "where the clean run produced"},
    {"cause", "the error text does not name the silence, a time-out or a lost connection"},
    {"cause", "the error text does not name the lost server"},
    {"buffer", "left open"},
    {"buffer", "was open when the aborted call returned"},
    {"buffer", "which the download did not send there"},
    {"settings", "I-variables left changed"},
    {"ride-out", "did not ride out the silence"},
    {"ride-out", "rode out the silence but produced"},
    {"ride-out", "the line offered again was not taken"},
    {"next-client", "the next client's I10 got"},
    {"other-clients", "the server's other client waited"},
    {"other-clients", "the server's other client got"},
    {"process", "ended without a result"},
    {"records", "put-back lines left unsent in"},
    {"records", "holds process"},
    {"process", "the processes the operation's process started did not end within"},
    {"next-client", "the next client did not end within"},
    {"next-client", "the next session after the fault failed"},
    {"next-client", "the next client's firmware download again failed"},
    {"next-client", "the next client was told the card is"},
};

TEST(Catalogue, TheProofTripsEachCheck) {
  std::set<std::pair<std::string, std::string>> tripped;
  for (const Operation& op : ProofCatalogue()) {
    EXPECT_EQ(kChecks.count({op.breaks, op.check}), 1u)
        << op.name << " trips [" << op.breaks << "] \"" << op.check << "\", which is no check";
    tripped.insert({op.breaks, op.check});
  }
  for (const auto& [tag, text] : kChecks) {
    EXPECT_EQ(tripped.count({tag, text}), 1u)
        << "no broken operation trips [" << tag << "] \"" << text << "\"";
  }
}

// The proof reaches every check and every kind of fault: an invariant no
// broken operation breaks, or an injection no broken operation is tried
// with, may be one the sweep can never fail.
TEST(Catalogue, TheProofBreaksEachInvariantAndMeetsEachInjection) {
  std::set<std::string> broken;
  unsigned injected = 0;
  for (const Operation& op : ProofCatalogue()) {
    broken.insert(op.breaks);
    injected |= op.injections;
  }
  for (const std::string& invariant : kInvariants) {
    EXPECT_EQ(broken.count(invariant), 1u) << "no broken operation breaks [" << invariant << "]";
  }
  for (unsigned bit = 1; bit != 0; bit <<= 1) {
    if (InjectionBit(InjectionName(bit)) != bit) continue;  // no such injection
    EXPECT_NE(injected & bit, 0u) << "no broken operation is tried " << InjectionName(bit);
  }
}

}  // namespace
}  // namespace zimo::faultsweep
