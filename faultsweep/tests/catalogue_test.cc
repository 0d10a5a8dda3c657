// The catalogue as the sweep program reads it: each operation is found by
// its own name, so no entry shadows another and none is unreachable.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "catalogue.h"
#include "check_table.h"
#include "sweep.h"

namespace zimo::faultsweep {
namespace {

// The invariants a failing case names, as its tag: those of the checks'
// table.
std::set<std::string> Invariants() {
  std::set<std::string> tags;
  for (int i = 0; i < kCheckCount; ++i) {
    if (kCheckTable[i].role != Role::kSweepTrouble) tags.insert(kCheckTable[i].tag);
  }
  return tags;
}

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
  const std::set<std::string> invariants = Invariants();
  for (const Operation& op : ProofCatalogue()) {
    EXPECT_EQ(invariants.count(op.breaks), 1u) << op.name << " breaks " << op.breaks;
    EXPECT_NE(op.injections, 0u) << op.name;
    EXPECT_EQ(op.injections & (op.injections - 1), 0u) << op.name << ": one injection";
  }
}

// The checks' table is the one the sweep builds its failures from: each
// check once, where EntryOf finds it, with a text of its own under its tag.
TEST(Catalogue, EachCheckHasOneEntry) {
  std::set<std::pair<std::string, std::string>> seen;
  for (int i = 0; i < kCheckCount; ++i) {
    const CheckEntry& e = kCheckTable[i];
    EXPECT_EQ(static_cast<int>(e.check), i) << e.text;
    EXPECT_NE(std::string(e.text), "") << i;
    EXPECT_TRUE(seen.insert({e.tag, e.text}).second) << "[" << e.tag << "] " << e.text;
  }
}

// Each check of an invariant is tripped by some broken operation, and each
// broken operation names such a check (ProofVerdict then counts it caught
// only on it): a check of the operation that no broken operation trips
// fails here.
TEST(Catalogue, TheProofTripsEachCheck) {
  std::set<std::pair<std::string, std::string>> tripped;
  for (const Operation& op : ProofCatalogue()) {
    const CheckEntry* named = nullptr;
    for (int i = 0; i < kCheckCount; ++i) {
      const CheckEntry& e = kCheckTable[i];
      if (op.breaks == std::string(e.tag) && op.check == std::string(e.text)) named = &e;
    }
    ASSERT_NE(named, nullptr) << op.name << " trips [" << op.breaks << "] \"" << op.check
                              << "\", which is no check of the table";
    EXPECT_EQ(named->role, Role::kInvariant)
        << op.name << " trips [" << op.breaks << "] \"" << op.check
        << "\", which the table marks as the sweep's own trouble";
    tripped.insert({op.breaks, op.check});
  }
  for (int i = 0; i < kCheckCount; ++i) {
    const CheckEntry& e = kCheckTable[i];
    if (e.role != Role::kInvariant) continue;
    EXPECT_EQ(tripped.count({e.tag, e.text}), 1u)
        << "no broken operation trips [" << e.tag << "] \"" << e.text << "\"";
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
  for (const std::string& invariant : Invariants()) {
    EXPECT_EQ(broken.count(invariant), 1u) << "no broken operation breaks [" << invariant << "]";
  }
  for (unsigned bit = 1; bit != 0; bit <<= 1) {
    if (InjectionBit(InjectionName(bit)) != bit) continue;  // no such injection
    EXPECT_NE(injected & bit, 0u) << "no broken operation is tried " << InjectionName(bit);
  }
}

}  // namespace
}  // namespace zimo::faultsweep
