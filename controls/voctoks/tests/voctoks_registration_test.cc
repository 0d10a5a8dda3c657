// Registration of the library's classes, and a control made in-process
// from its registration.
#include <fstream>

#include "automation/inproc.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "registration.h"
#include "voctoks_fixture.h"

namespace zimo::voctoks::testing {
namespace voctoks_registration_test {
namespace {

using platform::kHkeyClassesRoot;
using platform::RegistryKey;

// Value returns the string value `name` of the key at `path` under the classes root, or a marker
// text when the key or the value is missing, so that a failed EXPECT_EQ shows which one was
// absent. The default empty name reads the key's unnamed value, as the clsid checks below rely on.
std::string Value(const std::string& path, const std::string& name = "") {
  auto key = RegistryKey::Open(kHkeyClassesRoot, path, platform::kKeyRead);
  // A missing key gives "<no key path>", which stays distinct from "<no value>" for a key that
  // exists without the value.
  if (!key.ok()) return "<no key " + path + ">";
  auto v = key->GetString(name);
  return v.ok() ? *v : "<no value>";
}

// Exists is used for keys whose values are not checked (Control, Insertable) and to prove removal
// after unregistering.
bool Exists(const std::string& path) { return RegistryKey::Exists(kHkeyClassesRoot, path); }

class VoctoKSRegistrationTest : public VoctoKSTest {};

TEST_F(VoctoKSRegistrationTest, RegisterWritesEveryKeyAndUnregisterRemovesThem) {
  // The path is only written into the registry and compared, so no file needs to exist there.
  const std::string path = "/opt/zimo/bin/libvoctoks.so";
  ASSERT_EQ(RegisterVoctoKS(path), 0);
  const std::string clsid = "CLSID\\" + kControlClsid.ToString();
  // The type library's win32 entry and every InprocServer32 entry below must hold exactly the path
  // passed to RegisterVoctoKS.
  EXPECT_EQ(Value("TypeLib\\" + kTypeLibId.ToString() + "\\1.0\\0\\win32"), path);
  EXPECT_EQ(Value(clsid), "Vocto Control");
  EXPECT_EQ(Value(clsid + "\\InprocServer32"), path);
  EXPECT_EQ(Value(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(Value(clsid + "\\ProgID"), "VOCTOKS.VoctoKSCtrl.1");
  EXPECT_EQ(Value(clsid + "\\ToolboxBitmap32"), path + ", 205");
  EXPECT_EQ(Value(clsid + "\\MiscStatus"), "0");
  EXPECT_EQ(Value(clsid + "\\MiscStatus\\1"), "132497");
  EXPECT_EQ(Value(clsid + "\\TypeLib"), kTypeLibId.ToString());
  EXPECT_EQ(Value(clsid + "\\Version"), "1.0");
  EXPECT_TRUE(Exists(clsid + "\\Control"));
  EXPECT_TRUE(Exists(clsid + "\\Insertable"));
  // The versioned ProgID leads back to the control's CLSID, and the unversioned one reaches it
  // through CurVer.
  EXPECT_EQ(Value("VOCTOKS.VoctoKSCtrl.1\\CLSID"), kControlClsid.ToString());
  EXPECT_EQ(Value("VOCTOKS.VoctoKSCtrl\\CurVer"), "VOCTOKS.VoctoKSCtrl.1");
  // Each property page's ProgID, CLSID and display name; both loops below walk the same table, so
  // a page added here is checked both for registration and for removal.
  struct Page {
    const char* prog_id;
    automation::Guid clsid;
    const char* name;
  };
  const Page pages[] = {{"VOCTOKS.VoctoKSPropPage.1", kGeneralPageClsid, "Vocto Property Page"},
                        {"VoctoKS.DownloadPPG", kDownloadPageClsid, "Download"},
                        {"VoctoKS.UploadPPG", kUploadPageClsid, "Upload"},
                        {"VoctoKS.CVoctoPPGAbout", kAboutPageClsid, "About"}};
  for (const Page& p : pages) {
    // Streaming the ProgID tags any failure with the page it came from.
    EXPECT_EQ(Value(std::string(p.prog_id) + "\\CLSID"), p.clsid.ToString()) << p.prog_id;
    EXPECT_EQ(Value("CLSID\\" + p.clsid.ToString()), p.name);
    EXPECT_EQ(Value("CLSID\\" + p.clsid.ToString() + "\\InprocServer32"), path);
  }
  // Again, then away.
  ASSERT_EQ(RegisterVoctoKS(path), 0);
  // UnregisterVoctoKS takes no path, and it must still remove everything after two registrations
  // over the same keys.
  ASSERT_EQ(UnregisterVoctoKS(), 0);
  EXPECT_FALSE(Exists(clsid));
  EXPECT_FALSE(Exists("VOCTOKS.VoctoKSCtrl.1"));
  EXPECT_FALSE(Exists("VOCTOKS.VoctoKSCtrl"));
  // The whole TypeLib key for this ID is gone, not just its version subkey.
  EXPECT_FALSE(Exists("TypeLib\\" + kTypeLibId.ToString()));
  for (const Page& p : pages) {
    EXPECT_FALSE(Exists(p.prog_id));
    EXPECT_FALSE(Exists("CLSID\\" + p.clsid.ToString()));
  }
}

// Overwriting registry.reg in the fixture's home with text that is no registry file makes
// RegisterVoctoKS return 0x80040200; the cast lets the signed result be compared as unsigned.
TEST_F(VoctoKSRegistrationTest, ARegistryThatRefusesWritesFailsAtTheTypeLibrary) {
  std::ofstream(home_.path() / "registry.reg") << "not a registry file\n";
  EXPECT_EQ(static_cast<uint32_t>(RegisterVoctoKS("/x/libvoctoks.so")), 0x80040200u);
}

TEST_F(VoctoKSRegistrationTest, ClassObjectsMakeOnlyTheControl) {
  void* object = nullptr;
  // Only the control's CLSID yields a class factory through `object`.
  ASSERT_EQ(GetVoctoKSClassObject(&kControlClsid, &automation::kIidClassFactory, &object), 0);
  ASSERT_NE(object, nullptr);
  // kDispatchIid names an interface, not a class, so no class object is made for it.
  EXPECT_EQ(GetVoctoKSClassObject(&kDispatchIid, &automation::kIidClassFactory, &object),
            automation::CLASS_E_CLASSNOTAVAILABLE);
}

// The built library is loaded from the binary directory and driven only through its exports.
TEST_F(VoctoKSRegistrationTest, TheLibraryRegistersItselfAndMakesControlsByProgId) {
  const std::filesystem::path library = zimo::testing::BinDir() / "libvoctoks.so";
  auto module = platform::Module::Load(library.string());
  ASSERT_TRUE(module.ok()) << module.status().ToString();
  auto reg = module->Function<int32_t()>("DllRegisterServer");
  auto can_unload = module->Function<int32_t()>("DllCanUnloadNow");
  ASSERT_TRUE(reg.ok() && can_unload.ok());
  // DllRegisterServer takes no path, so the library must find its own.
  ASSERT_EQ((*reg)(), 0);
  // The registration names the library as it was loaded (its unversioned
  // link), which is the same file.
  const std::string registered = Value("CLSID\\" + kControlClsid.ToString() + "\\InprocServer32");
  // canonical resolves links and requires both paths to exist, so this also proves the registered
  // file is really there.
  EXPECT_EQ(std::filesystem::canonical(registered), std::filesystem::canonical(library))
      << registered;

  std::shared_ptr<automation::Dispatch> control;
  // The version-independent ProgID is resolved through the registration just written.
  ASSERT_EQ(automation::CreateInprocInstance("VOCTOKS.VoctoKSCtrl", &control), automation::S_OK);
  ASSERT_NE(control->TypeInfo(), nullptr);
  EXPECT_EQ(control->TypeInfo()->name, "_DVoctoKS");
  Variant text;
  // A property get with no arguments, read on a fresh control.
  ASSERT_EQ(control->CallByName("LastErrorString", automation::kPropertyGet, {}, &text),
            automation::S_OK);
  EXPECT_EQ(text, Variant(automation::Bstr(u"All is very well!")));
  // DllCanUnloadNow returns S_FALSE while the control is alive and S_OK once the last reference is
  // dropped.
  EXPECT_EQ((*can_unload)(), automation::S_FALSE);
  control.reset();
  EXPECT_EQ((*can_unload)(), automation::S_OK);
  // FreeUnusedLibraries then frees one library, and the test's own module handle must still free
  // cleanly.
  EXPECT_EQ(automation::FreeUnusedLibraries(), 1);
  EXPECT_TRUE(module->Free().ok());
}

}  // namespace
}  // namespace voctoks_registration_test
}  // namespace zimo::voctoks::testing
