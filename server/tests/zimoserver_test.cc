// zimoserver as a program: registration switches, activation by a client,
// the shared table it creates, one instance per home, the end after the
// last client, and refusal of bad input.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "automation/activation.h"
#include "automation/local_server.h"
#include "core/server_ids.h"
#include "corvan/internal/shared_table.h"
#include "platform/file_mapping.h"
#include "platform/home.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "temp_home.h"

namespace zimo::server {
namespace zimoserver_test {
namespace {

using namespace std::chrono_literals;
using automation::kMethod;
using automation::kPropertyGet;
using automation::S_OK;
using automation::Variant;
using platform::kHkeyClassesRoot;
using platform::RegistryKey;

// Absolute path of the server binary; the registration tests expect exactly this text as the
// LocalServer32 value and as the start of every ToolboxBitmap32 value.
const std::string kServerPath = (zimo::testing::BinDir() / "zimoserver").string();

// Reads the default (empty-named) value of a key under HKEY_CLASSES_ROOT. A missing key or a
// missing default gives a marker text that names the path instead of failing, so a failed
// EXPECT_EQ shows which key was wrong.
std::string Default(const std::string& path) {
  auto key = RegistryKey::Open(kHkeyClassesRoot, path);
  if (!key.ok()) return "<missing " + path + ">";
  auto v = key->GetString("");
  return v.ok() ? *v : "<no default in " + path + ">";
}

// Runs the server to its exit, with its own path inserted as argv[0], and waits up to 30 s. A
// failed spawn or wait is recorded as a test failure and gives -1, which no test expects.
int RunToEnd(std::vector<std::string> argv) {
  argv.insert(argv.begin(), kServerPath);
  auto p = platform::Spawn(argv);
  EXPECT_TRUE(p.ok()) << p.status().ToString();
  if (!p.ok()) return -1;
  auto code = p->Wait(30s);
  EXPECT_TRUE(code.ok()) << code.status().ToString();
  return code.ok() ? *code : -1;
}

// Polls for up to 60 s: for things that must happen (only a hang, not a
// loaded machine, reaches the limit).
template <typename F>
bool Eventually(F done) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline, so a condition that turned true during the final sleep
  // still counts.
  return done();
}

// The service counts as registered while its class-object path is a symbolic link; the error_code
// overload makes a missing path read as false instead of throwing.
bool ServiceRegistered() {
  std::error_code ec;
  return std::filesystem::is_symlink(automation::ClassObjectPath(kClsidZimoService), ec);
}

class ZimoServerTest : public ::testing::Test {
 protected:
  // Removes the home's shared memory after every test, so a table left behind by one test does not
  // reach the next; the result is ignored because often nothing is left to remove.
  ~ZimoServerTest() override { (void)platform::UnlinkHomeSharedMemory(); }

  // A server started by hand; the test ends it.
  platform::Process StartByHand(std::vector<std::string> args = {}) {
    args.insert(args.begin(), kServerPath);
    auto p = platform::Spawn(args);
    EXPECT_TRUE(p.ok()) << p.status().ToString();
    // Returns only once the class object is registered, so a test does not race the server's
    // start; a failed spawn gives an empty Process.
    EXPECT_TRUE(Eventually(ServiceRegistered));
    return p.ok() ? std::move(*p) : platform::Process();
  }
  int Terminate(platform::Process& p) {
    // Ends the server with SIGTERM and gives its exit code, or -1 if it does not end within 30 s;
    // the tests expect 0, a normal end.
    EXPECT_TRUE(p.Signal(SIGTERM).ok());
    auto code = p.Wait(30s);
    return code.ok() ? *code : -1;
  }

  // A fresh temporary home for each test, held for the fixture's life.
  zimo::testing::TempHome home_;
};

TEST_F(ZimoServerTest, RegServerWritesTheClassesAndUnregServerRemovesThem) {
  ASSERT_EQ(RunToEnd({"-RegServer"}), 0);
  const std::string service = "CLSID\\" + kClsidZimoService.ToString();
  EXPECT_EQ(Default(service + "\\LocalServer32"), kServerPath);
  EXPECT_EQ(Default(service), "ZimoService Class");
  EXPECT_EQ(Default(service + "\\ProgID"), "ZimoServer.ZimoService.1");
  EXPECT_EQ(Default(service + "\\VersionIndependentProgID"), "ZimoServer.ZimoService");
  // The bitmap value is the server path, a comma and blank, and a resource number, here 103 for
  // the service class.
  EXPECT_EQ(Default(service + "\\ToolboxBitmap32"), kServerPath + ", 103");
  EXPECT_EQ(Default(service + "\\MiscStatus\\1"), "132497");
  EXPECT_EQ(Default(service + "\\TypeLib"), kTypeLibId.ToString());
  auto app = RegistryKey::Open(kHkeyClassesRoot, service);
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(app->GetString("AppID").value(), kAppId.ToString());
  // Each class has a versioned ProgID and a version-independent one; both must point to the class
  // GUID and CurVer must lead from the second to the first. The device's version-independent name
  // is "ZimoServer.Zimo", not "ZimoServer.ZimoDevice".
  const struct {
    const char* prog_id;
    const char* version_independent;
    Guid clsid;
  } classes[] = {{"ZimoServer.ZimoDevice.1", "ZimoServer.Zimo", kClsidZimoDevice},
                 {"ZimoServer.ZimoService.1", "ZimoServer.ZimoService", kClsidZimoService},
                 {"ZimoServer.ZimoNC.1", "ZimoServer.ZimoNC", kClsidZimoNC}};
  for (const auto& c : classes) {
    EXPECT_EQ(Default(std::string(c.prog_id) + "\\CLSID"), c.clsid.ToString());
    EXPECT_EQ(Default(std::string(c.version_independent) + "\\CLSID"), c.clsid.ToString());
    EXPECT_EQ(Default(std::string(c.version_independent) + "\\CurVer"), c.prog_id);
  }
  EXPECT_EQ(Default("AppID\\" + kAppId.ToString()), "ZimoServer");

  // The switch is given in lower case with a slash, so unregistration must accept that spelling as
  // well as "-RegServer"'s. The keys checked afterwards take one of each kind: class keys, a
  // version-independent ProgID, a versioned ProgID and the AppID.
  ASSERT_EQ(RunToEnd({"/unregserver"}), 0);
  for (const std::string& gone :
       {service, "CLSID\\" + kClsidZimoDevice.ToString(), std::string("ZimoServer.ZimoNC"),
        std::string("ZimoServer.Zimo"), std::string("ZimoServer.ZimoService.1"),
        "AppID\\" + kAppId.ToString()}) {
    EXPECT_FALSE(RegistryKey::Exists(kHkeyClassesRoot, gone)) << gone;
  }
}

// Every key of each of the three classes, with the values a container and
// an activating client read: a wrong bitmap number or name in any one of
// them shows here.
TEST_F(ZimoServerTest, RegServerWritesEveryKeyOfEachClass) {
  ASSERT_EQ(RunToEnd({"-RegServer"}), 0);
  const struct {
    const char* description;
    const char* prog_id;
    const char* version_independent;
    const char* bitmap;
    Guid clsid;
  } classes[] = {
      {"ZimoDevice Class", "ZimoServer.ZimoDevice.1", "ZimoServer.Zimo", ", 101", kClsidZimoDevice},
      {"ZimoService Class", "ZimoServer.ZimoService.1", "ZimoServer.ZimoService", ", 103",
       kClsidZimoService},
      {"ZimoNC Class", "ZimoServer.ZimoNC.1", "ZimoServer.ZimoNC", ", 105", kClsidZimoNC},
  };
  for (const auto& c : classes) {
    // Labels every failure inside the loop with the class's ProgID.
    SCOPED_TRACE(c.prog_id);
    const std::string prog(c.prog_id);
    const std::string vi(c.version_independent);
    EXPECT_EQ(Default(prog), c.description);
    EXPECT_EQ(Default(prog + "\\CLSID"), c.clsid.ToString());
    EXPECT_EQ(Default(vi), c.description);
    EXPECT_EQ(Default(vi + "\\CLSID"), c.clsid.ToString());
    EXPECT_EQ(Default(vi + "\\CurVer"), prog);

    const std::string key = "CLSID\\" + c.clsid.ToString();
    EXPECT_EQ(Default(key), c.description);
    EXPECT_EQ(Default(key + "\\ProgID"), prog);
    EXPECT_EQ(Default(key + "\\VersionIndependentProgID"), vi);
    EXPECT_EQ(Default(key + "\\LocalServer32"), kServerPath);
    EXPECT_EQ(Default(key + "\\ToolboxBitmap32"), kServerPath + c.bitmap);
    EXPECT_EQ(Default(key + "\\MiscStatus"), "0");
    EXPECT_EQ(Default(key + "\\MiscStatus\\1"), "132497");
    EXPECT_EQ(Default(key + "\\TypeLib"), kTypeLibId.ToString());
    EXPECT_EQ(Default(key + "\\Version"), "1.0");
    // These three keys are checked only for being there; their values are not read.
    for (const char* flag : {"\\Programmable", "\\Control", "\\Insertable"}) {
      EXPECT_TRUE(RegistryKey::Exists(kHkeyClassesRoot, key + flag)) << flag;
    }
    auto class_key = RegistryKey::Open(kHkeyClassesRoot, key);
    ASSERT_TRUE(class_key.ok());
    auto app_id = class_key->GetString("AppID");
    ASSERT_TRUE(app_id.ok());
    EXPECT_EQ(*app_id, kAppId.ToString());
  }
  // Besides the AppID key named by GUID, a key named after the executable leads back to the same
  // AppID.
  auto exe = RegistryKey::Open(kHkeyClassesRoot, "AppID\\ZimoServer.EXE");
  ASSERT_TRUE(exe.ok());
  auto exe_app_id = exe->GetString("AppID");
  ASSERT_TRUE(exe_app_id.ok());
  EXPECT_EQ(*exe_app_id, kAppId.ToString());
}

TEST_F(ZimoServerTest, ASwitchFollowedByAnotherWordIsNoSwitch) {
  // The extra word makes "-RegServer" no switch, so the server starts as an ordinary server and
  // writes no registration, which the absent version-independent ProgID shows.
  platform::Process p = StartByHand({"-RegServer", "now"});  // starts normally
  EXPECT_FALSE(RegistryKey::Exists(kHkeyClassesRoot, "ZimoServer.ZimoService"));
  // A registration switch works while a server runs.
  EXPECT_EQ(RunToEnd({"-RegServer"}), 0);
  // A second process with the bare switch registers and exits 0 while the first server keeps
  // running.
  EXPECT_EQ(Default("ZimoServer.ZimoService\\CurVer"), "ZimoServer.ZimoService.1");
  EXPECT_EQ(Terminate(p), 0);
  // After a SIGTERM end the class-object link is gone again.
  EXPECT_FALSE(ServiceRegistered());
}

TEST_F(ZimoServerTest, ActivationStartsTheServerWhichEndsAfterTheLastClient) {
  ASSERT_EQ(RunToEnd({"-RegServer"}), 0);
  {
    // Configures one device under HKEY_LOCAL_MACHINE; its Location 4 and Enumeration 1 must appear
    // in block 0 of the shared table.
    auto device0 = RegistryKey::Create(platform::kHkeyLocalMachine,
                                       "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0");
    ASSERT_TRUE(device0.ok());
    ASSERT_TRUE(device0->SetDword("Location", 4).ok());
    ASSERT_TRUE(device0->SetDword("Enumeration", 1).ok());
  }
  std::shared_ptr<automation::Dispatch> service;
  // No server runs yet, so creating by version-independent ProgID must start one through
  // activation.
  ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoService", &service), S_OK);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->Call(1, kMethod, {}), S_OK);
  // Preset to 7, so reading 0 proves that the property get wrote the variant.
  Variant scanning(7);
  EXPECT_EQ(service->Call(3, kPropertyGet, {}, &scanning), S_OK);
  EXPECT_EQ(scanning, Variant(0));

  // The table, exactly as big as the format says, with the server's pid.
  pid_t server_pid = 0;
  {
    auto table = platform::FileMapping::Open(corvan::kSharedTableName);
    ASSERT_TRUE(table.ok()) << table.status().ToString();
    // Both the mapping's size and the table's own TableSize field must equal 0x1E000.
    ASSERT_EQ(table->size(), 0x1E000u);
    const auto* bytes = static_cast<const uint8_t*>(table->data());
    const auto* t = reinterpret_cast<const corvan::SharedDeviceTable*>(bytes);
    EXPECT_EQ(t->TableSize, 0x1E000u);
    EXPECT_EQ(t->UserCount, 0u);
    uint32_t pid = 0, handle = 1;
    // The server's pid and a handle word are read at fixed offsets near the table's end; memcpy
    // avoids an unaligned read.
    std::memcpy(&pid, bytes + 0x1DFF8, 4);
    std::memcpy(&handle, bytes + 0x1DFF4, 4);
    EXPECT_EQ(handle, 0u);
    server_pid = static_cast<pid_t>(pid);
    EXPECT_TRUE(platform::IsProcessAlive(server_pid));
    // All eight blocks carry the same defaults; only Location and Enumeration tell the configured
    // device (4 and 1) from the unconfigured ones (0 and 0xFFFFFFFF).
    for (int d = 0; d < 8; ++d) {
      const corvan::SharedDeviceBlock& b = t->Devices[d];
      EXPECT_EQ(b.BlockSize, 7952u) << d;
      EXPECT_EQ(b.CardType, 1) << d;
      EXPECT_EQ(b.ServoI10, 3713707u) << d;
      EXPECT_EQ(b.MotorPositionFactor[0], 3072.0) << d;
      EXPECT_EQ(b.GatherSampleTime, 20.0) << d;
      EXPECT_EQ(b.Location, d == 0 ? 4u : 0u) << d;
      EXPECT_EQ(b.Enumeration, d == 0 ? 1u : 0xFFFFFFFFu) << d;
    }
  }

  // One instance only: a second one ends at once, as a normal end (0), and
  // the first goes on.
  EXPECT_EQ(RunToEnd({"-Embedding"}), 0);
  // The first server still answers after the second instance has ended.
  EXPECT_EQ(service->Call(2, kMethod, {}), S_OK);

  // Timing starts when the last reference is released; the wait goes by pid because activation,
  // not this test, started the server.
  const auto released = std::chrono::steady_clock::now();
  service.reset();
  auto code = automation::WaitForStartedServer(server_pid, 30s);
  const auto took = std::chrono::steady_clock::now() - released;
  ASSERT_TRUE(code.ok()) << code.status().ToString();
  EXPECT_EQ(*code, 0);
  // Not before the quiet time of 5000 ms; after it (and the shutdown's own
  // second) within a bound generous enough for a loaded machine.
  EXPECT_GE(took, 5s);
  EXPECT_LE(took, 20s);
  EXPECT_FALSE(ServiceRegistered());
  // After the end the table no longer exists, so opening it by name fails.
  EXPECT_FALSE(platform::FileMapping::Open(corvan::kSharedTableName).ok());
}

TEST_F(ZimoServerTest, AMalformedFrameClosesOnlyItsConnection) {
  platform::Process p = StartByHand();
  // One connection speaks the protocol and holds an instance; a second, raw connection sends HTTP
  // text that is no valid frame.
  auto client = automation::ServerConnection::Open(platform::RunDir() / "ZimoServer.sock");
  ASSERT_TRUE(client.ok());
  std::shared_ptr<automation::Dispatch> service;
  ASSERT_EQ(client->CreateInstance(kClsidZimoService, &service), S_OK);

  auto raw = platform::UnixConnection::Connect(platform::RunDir() / "ZimoServer.sock");
  ASSERT_TRUE(raw.ok());
  const char junk[] = "GET / HTTP/1.0\r\n\r\n";
  // sizeof includes the terminating NUL, so it is sent too.
  ASSERT_TRUE(raw->SendAll(junk, sizeof junk).ok());
  char buf[16];
  // The server must close the raw connection within 20 s, seen as kClosed, and send no bytes back.
  EXPECT_EQ(raw->RecvSome(buf, sizeof buf, 20s).status().code(), platform::Code::kClosed);

  // The protocol connection still works after the other one was closed.
  EXPECT_EQ(service->Call(1, kMethod, {}), S_OK);
  service.reset();
  EXPECT_EQ(Terminate(p), 0);
}

TEST_F(ZimoServerTest, WithoutItsTableTheServerDoesNotStart) {
  // A section of that name too small to be the table, held by this process.
  auto squatter = platform::FileMapping::Create(corvan::kSharedTableName, 4096);
  ASSERT_TRUE(squatter.ok());
  EXPECT_EQ(RunToEnd({"-Embedding"}), 1);
  EXPECT_FALSE(ServiceRegistered());
}

}  // namespace
}  // namespace zimoserver_test
}  // namespace zimo::server
