/*
 * Registers a two-class server in a temporary home and reads back the keys and values that
 * activation uses, then unregisters it. The server path contains a space, which shows how
 * LocalServer32 is quoted while ToolboxBitmap32 is not. ProgIDs are resolved both through CurVer
 * and directly. Unregistering must remove every key this server wrote yet leave a foreign key
 * under CLSID alone, and doing it twice is no error.
 */
#include "automation/registration.h"

#include <gtest/gtest.h>

#include "automation/activation.h"
#include "platform/registry.h"
#include "temp_home.h"

namespace zimo::automation {
namespace registration_test {
namespace {

using platform::kHkeyClassesRoot;
using platform::RegistryKey;

constexpr ClassRegistration kClasses[] = {
    {MakeGuid(0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}), "One Class", "Test.One.1", "Test.One",
     true, 101},
    {MakeGuid(0x22222222, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}), "Two Class", "Test.Two.1", "Test.Two"},
};
constexpr ServerRegistration kServer{MakeGuid(0x33333333, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}),
                                     "TestServer",
                                     "TestServer.EXE",
                                     MakeGuid(0x44444444, 4, 4, {4, 4, 4, 4, 4, 4, 4, 4}),
                                     "1.0",
                                     "TestServer 1.0 Type Library",
                                     kClasses};

// Returns a marker string instead of failing, so a missing key or default value shows up in the
// expectation's message.
std::string Default(const std::string& path) {
  auto key = RegistryKey::Open(kHkeyClassesRoot, path);
  if (!key.ok()) return "<missing " + path + ">";
  auto v = key->GetString("");
  return v.ok() ? *v : "<no default " + path + ">";
}

TEST(RegistrationTest, RegistersWhatActivationReadsAndRemovesItAgain) {
  zimo::testing::TempHome home;
  ASSERT_TRUE(RegisterServer(kServer, "/opt/zimo dir/bin/server").ok());
  // Formatted from MakeGuid(0x11111111, 1, 1, {1,...}): the two shorts become 0001 and the eight
  // bytes become 0101-010101010101.
  const std::string one = "CLSID\\{11111111-0001-0001-0101-010101010101}";
  // The path is quoted because it contains a space.
  EXPECT_EQ(Default(one + "\\LocalServer32"), "\"/opt/zimo dir/bin/server\"");
  // The bitmap value is the unquoted path, a comma and the class's 101.
  EXPECT_EQ(Default(one + "\\ToolboxBitmap32"), "/opt/zimo dir/bin/server, 101");
  EXPECT_EQ(Default("Test.One\\CurVer"), "Test.One.1");
  // The second class, registered without the first class's extra fields, gets no Control subkey.
  EXPECT_FALSE(RegistryKey::Exists(kHkeyClassesRoot,
                                   "CLSID\\{22222222-0002-0002-0202-020202020202}\\Control"));
  Guid clsid;
  ASSERT_EQ(ClsidFromProgId("Test.One", &clsid), S_OK);  // through CurVer
  EXPECT_EQ(clsid, kClasses[0].clsid);
  ASSERT_EQ(ClsidFromProgId("Test.Two.1", &clsid), S_OK);
  EXPECT_EQ(clsid, kClasses[1].clsid);

  // A key someone else keeps under CLSID survives.
  ASSERT_TRUE(RegistryKey::Create(kHkeyClassesRoot, "CLSID\\{other}").ok());
  ASSERT_TRUE(UnregisterServer(kServer).ok());
  for (const char* gone : {"Test.One", "Test.One.1", "Test.Two", "Test.Two.1",
                           "CLSID\\{11111111-0001-0001-0101-010101010101}",
                           "AppID\\{33333333-0003-0003-0303-030303030303}",
                           "AppID\\TestServer.EXE", "TypeLib\\{44444444-0004-0004-0404-040404040404}"}) {
    EXPECT_FALSE(RegistryKey::Exists(kHkeyClassesRoot, gone)) << gone;
  }
  EXPECT_TRUE(RegistryKey::Exists(kHkeyClassesRoot, "CLSID\\{other}"));
  // With the ProgID keys gone the name no longer converts to a class id.
  EXPECT_EQ(ClsidFromProgId("Test.One", &clsid), CO_E_CLASSSTRING);
  EXPECT_TRUE(UnregisterServer(kServer).ok());  // nothing left to remove is no error
}

}  // namespace
}  // namespace registration_test
}  // namespace zimo::automation
