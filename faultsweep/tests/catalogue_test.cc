// The catalogue as the sweep program reads it: each operation is found by
// its own name, so no entry shadows another and none is unreachable.
#include <gtest/gtest.h>

#include <set>
#include <string>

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
  for (const Operation& op : Catalogue()) EXPECT_STREQ(op.breaks, "") << op.name;
  for (const Operation& op : ProofCatalogue()) {
    EXPECT_EQ(kInvariants.count(op.breaks), 1u) << op.name << " breaks " << op.breaks;
    EXPECT_NE(op.injections, 0u) << op.name;
    EXPECT_EQ(op.injections & (op.injections - 1), 0u) << op.name << ": one injection";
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
