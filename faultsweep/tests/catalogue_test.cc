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
  for (const Operation& op : Catalogue()) {
    EXPECT_TRUE(seen.insert(op.name).second) << op.name << " is in the catalogue twice";
    EXPECT_EQ(FindOperation(op.name), &op) << op.name;
    EXPECT_NE(op.run, nullptr) << op.name;
    EXPECT_NE(std::string(op.holds), "") << op.name;
  }
  EXPECT_EQ(FindOperation("server.no-such-method"), nullptr);
}

}  // namespace
}  // namespace zimo::faultsweep
