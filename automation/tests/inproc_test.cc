// In-process activation's failures (the success path is exercised with a
// real control library in the controls' tests).
#include "automation/inproc.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "temp_home.h"

namespace zimo::automation {
namespace inproc_test {
namespace {

constexpr Guid kClsid = MakeGuid(0x1A2B3C4D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});

TEST(InprocTest, ClassesWithoutALoadableLibraryAreRefused) {
  zimo::testing::TempHome home;
  std::shared_ptr<Dispatch> object;
  // "Nobody.Class.1" is no registered ProgID, so it cannot become a class id. The unregistered
  // kClsid gives REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CreateInprocInstance("Nobody.Class.1", &object), CO_E_CLASSSTRING);
  EXPECT_EQ(CreateInprocInstance(kClsid, &object), REGDB_E_CLASSNOTREG);

  InprocClassRegistration c{.clsid = kClsid,
                            .description = "Gone",
                            .prog_id = "Gone.Class.1",
                            .version_independent_prog_id = "Gone.Class"};
  // The library path lies in the temporary home and is never created.
  ASSERT_TRUE(RegisterInprocClass(c, (home.path() / "libgone.so").string()).ok());
  // The version-independent ProgID finds the class, but its library cannot be loaded, and object
  // stays null.
  EXPECT_EQ(CreateInprocInstance("Gone.Class", &object), CO_E_DLLNOTFOUND);
  EXPECT_EQ(object, nullptr);
  ASSERT_TRUE(UnregisterInprocClass(c).ok());
  // Unregistering removes the ProgID key too, and the class id is unknown again.
  EXPECT_FALSE(platform::RegistryKey::Exists(platform::kHkeyClassesRoot, "Gone.Class"));
  EXPECT_EQ(CreateInprocInstance(kClsid, &object), REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace inproc_test
}  // namespace zimo::automation
