// The catalogue as the sweep program reads it: each operation is found by
// its own name, so no entry shadows another and none is unreachable.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalogue.h"

namespace zimo::faultsweep {
namespace {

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
  const std::set<std::string> invariants = {"bound",    "success",       "answer",
                                            "cause",    "buffer",        "settings",
                                            "next-client", "other-clients", "ride-out"};
  for (const Operation& op : ProofCatalogue()) {
    EXPECT_EQ(invariants.count(op.breaks), 1u) << op.name << " breaks " << op.breaks;
    EXPECT_NE(op.injections, 0u) << op.name;
    EXPECT_EQ(op.injections & (op.injections - 1), 0u) << op.name << ": one injection";
  }
}

}  // namespace
}  // namespace zimo::faultsweep
