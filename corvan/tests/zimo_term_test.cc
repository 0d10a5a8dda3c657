// zimo-term tells why a device could not be opened, and why an exchange
// failed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cardsim/attach_pty.h"
#include "cardsim/card.h"
#include "eth_test_fixture.h"
#include "gather_card_fixture.h"
#include "platform/device_io.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "platform/unix_socket.h"
#include "temp_home.h"

namespace zimo_term_test {
namespace {

namespace platform = zimo::platform;

struct TermRun {
  int exit_code = -1;
  std::string said;     // standard error
  std::string printed;  // standard output
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `as`: words before the program (another account's, for one).
TermRun RunTerm(const zimo::testing::TempHome& home, const std::string& arguments,
                const std::string& lines = "I10", const std::string& as = "") {
  const std::filesystem::path err = home.path() / "term.err";
  const std::filesystem::path out = home.path() / "term.out";
  const std::string command = as + "timeout 60 '" + (zimo::testing::BinDir() / "zimo-term").string() +
                              "' " + arguments + " " + lines + " </dev/null >'" + out.string() +
                              "' 2>'" + err.string() + "'";
  TermRun run;
  const int status = std::system(command.c_str());
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.said = ReadAll(err);
  run.printed = ReadAll(out);
  return run;
}

// Device `device` on `location` (4 PCI, 5 USB, ...) with `enumeration`.
void RegisterDevice(int device, std::uint32_t location, std::uint32_t enumeration) {
  auto key = platform::RegistryKey::Create(
      platform::kHkeyLocalMachine,
      "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device" + std::to_string(device));
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key->SetDword("Location", location).ok());
  ASSERT_TRUE(key->SetDword("Enumeration", enumeration).ok());
}

// Device 0 on the PCI card of Enumeration 0 (driver device ZimoPCI0).
void RegisterPciDevice0() { RegisterDevice(0, 4, 0); }

constexpr char kServiceClsid[] = "{5A1C0D3E-27B4-4C61-9E0F-6B2D8A7C1F10}";

void RegisterServerClass() {
  auto key =
      platform::RegistryKey::Create(platform::kHkeyClassesRoot, "ZimoServer.ZimoService\\CLSID");
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key->SetString("", kServiceClsid).ok());
}

TEST(ZimoTermOpenFailure, SaysWhyTheDeviceCouldNotBeOpened) {
  {
    SCOPED_TRACE("no server registered");
    zimo::testing::TempHome home;
    const TermRun run = RunTerm(home, "-d 0");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("run `zimoserver -RegServer`"), std::string::npos) << run.said;
  }
  {
    SCOPED_TRACE("a malformed registry");
    zimo::testing::TempHome home;
    {
      std::ofstream reg(platform::RegistryFile(), std::ios::binary | std::ios::trunc);
      reg << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM]\r\nnot a value\r\n";
    }
    const TermRun run = RunTerm(home, "-d 0");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find(platform::RegistryFile().string() + ":4"), std::string::npos)
        << run.said;
  }
  {
    SCOPED_TRACE("a device nobody registered");
    zimo::testing::TempHome home;
    RegisterServerClass();
    const TermRun run = RunTerm(home, "-d 3");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("device 3 is not registered"), std::string::npos) << run.said;
  }
  {
    SCOPED_TRACE("a serial port that is not there");
    zimo::testing::TempHome home;
    RegisterServerClass();
    const TermRun run = RunTerm(home, "-d 0 -s 6");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("serial port COM6 is not there or cannot be used"), std::string::npos) << run.said;
  }
  {
    // 0 was once inside the documented range, yet no card could answer in
    // it; the key, its value and its range are named.
    SCOPED_TRACE("a timing setting outside its range");
    zimo::testing::TempHome home;
    RegisterServerClass();
    auto device = platform::RegistryKey::Create(
        platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0");
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(device->SetDword("Location", 2).ok());
    ASSERT_TRUE(device->SetDword("Enumeration", 1).ok());
    auto location = platform::RegistryKey::Create(
        platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\ZimoSER1");
    ASSERT_TRUE(location.ok());
    ASSERT_TRUE(location->SetDword("SerCharTimeout", 0).ok());
    const TermRun run = RunTerm(home, "-d 0");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("the registry value SerCharTimeout of ZimoSER1 is 0, outside its "
                            "range of 100 to 10000 ms"),
              std::string::npos)
        << run.said;
  }
  {
    SCOPED_TRACE("a PCI card without its driver host");
    zimo::testing::TempHome home;
    RegisterServerClass();
    ASSERT_NO_FATAL_FAILURE(RegisterPciDevice0());
    const TermRun run = RunTerm(home, "-d 0");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("the driver device \\\\.\\ZimoPCI0 is missing"), std::string::npos)
        << run.said;
    EXPECT_NE(run.said.find("zimo-drvhost --card \"pci older\""), std::string::npos) << run.said;
  }
  {
    // A home has one driver host: while one runs, a second one started as
    // above would end at once, so the card is to be added to the running one.
    SCOPED_TRACE("a PCI card the running driver host does not serve");
    zimo::testing::TempHome home;
    RegisterServerClass();
    ASSERT_NO_FATAL_FAILURE(RegisterPciDevice0());
    const std::filesystem::path control = platform::RunDir() / "zimo-drvhost.ctl";
    auto host = platform::UnixListener::Listen(control);
    ASSERT_TRUE(host.ok());
    const TermRun run = RunTerm(home, "-d 0");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("the driver device \\\\.\\ZimoPCI0 is missing: the driver host of "
                            "this home runs but serves no such card; add the card to it with the "
                            "control command `add pci older` on " +
                            control.string()),
              std::string::npos)
        << run.said;
    EXPECT_EQ(run.said.find("--no-registry"), std::string::npos) << run.said;
  }
  {
    // A driver host that takes the connection but never answers the open
    // (busy or hung) is not reported as missing.
    SCOPED_TRACE("a PCI card whose driver host never answers the open");
    zimo::testing::TempHome home;
    RegisterServerClass();
    ASSERT_NO_FATAL_FAILURE(RegisterPciDevice0());
    auto listening = platform::UnixListener::Listen(platform::DeviceSocketPath("ZimoPCI0"));
    ASSERT_TRUE(listening.ok());
    const TermRun run = RunTerm(home, "-d 0");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("the driver device \\\\.\\ZimoPCI0 did not answer its open within "
                            "2000 ms: its driver host is busy or hung"),
              std::string::npos)
        << run.said;
  }
  {
    // The library opens a device past a gap after Device0 as any other
    // (only a missing Device0 stops every open), so its failed open is the
    // card's: the gap is not named.
    SCOPED_TRACE("a silent card on a device past a gap after Device0");
    zimo::testing::TempHome home;
    RegisterServerClass();
    for (const char* name : {"Device0", "Device2"}) {
      auto key = platform::RegistryKey::Create(
          platform::kHkeyLocalMachine, std::string("SYSTEM\\CurrentControlSet\\Services\\ZIMO\\") + name);
      ASSERT_TRUE(key.ok());
      ASSERT_TRUE(key->SetDword("Location", 2).ok());
      ASSERT_TRUE(key->SetDword("Enumeration", name[6] == '0' ? 1 : 2).ok());
    }
    zimo::cardsim::Card card{zimo::cardsim::CardModel::Older()};
    card.script().SetMuted(true);
    zimo::cardsim::PtyOptions options;
    options.com_port = 2;
    auto pty = zimo::cardsim::PtyAttachment::Start(card, options);
    ASSERT_TRUE(pty.ok()) << pty.status().ToString();
    const TermRun run = RunTerm(home, "-d 2");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("zimo-term: device 2 could not be opened: the card on COM2 (" +
                            (*pty)->slave_path() + ") did not answer"),
              std::string::npos)
        << run.said;
    EXPECT_EQ(run.said.find("not reached"), std::string::npos) << run.said;
    (*pty)->Stop();
  }
  {
    SCOPED_TRACE("no Device0 key, so no device is reached");
    zimo::testing::TempHome home;
    RegisterServerClass();
    auto key = platform::RegistryKey::Create(platform::kHkeyLocalMachine,
                                             "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device1");
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key->SetDword("Location", 3).ok());
    ASSERT_TRUE(key->SetDword("Enumeration", 0).ok());
    const TermRun run = RunTerm(home, "-d 1");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("device 1 is not reached: the device keys stop at Device0"),
              std::string::npos)
        << run.said;
  }
}

// Another account (here: nobody, run by the superuser) that uses a home not
// its own, or a home of its own with a port it may not open, is told which
// permission it lacks, not only that the port cannot be used.
TEST(ZimoTermOpenFailure, NamesThePermissionAnotherAccountLacks) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs the superuser";
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  zimo::cardsim::Card card{zimo::cardsim::CardModel::Older()};
  {
    SCOPED_TRACE("the home of another account");
    zimo::testing::TempHome home;
    RegisterServerClass();
    zimo::cardsim::PtyOptions options;
    options.com_port = 1;
    auto pty = zimo::cardsim::PtyAttachment::Start(card, options);
    ASSERT_TRUE(pty.ok()) << pty.status().ToString();
    std::filesystem::permissions(home.path(), std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    const TermRun run = RunTerm(home, "-d 0 -s 1", "I10", as_nobody);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("this home (ZIMO_HOME " + home.path().string() +
                            ") belongs to another account (user id 0)"),
              std::string::npos)
        << run.said;
    EXPECT_NE(run.said.find("read and write permission to their owner only"), std::string::npos)
        << run.said;
    EXPECT_EQ(run.said.find("serial port"), std::string::npos) << run.said;
    (*pty)->Stop();
  }
  {
    SCOPED_TRACE("a port whose device file the account may not open");
    zimo::testing::TempHome home;
    RegisterServerClass();
    zimo::cardsim::PtyOptions options;
    options.com_port = 1;
    auto pty = zimo::cardsim::PtyAttachment::Start(card, options);
    ASSERT_TRUE(pty.ok()) << pty.status().ToString();
    ASSERT_EQ(::chmod((*pty)->slave_path().c_str(), 0600), 0);
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + home.path().string() + "'").c_str()), 0);
    const TermRun run = RunTerm(home, "-d 0 -s 1", "I10", as_nobody);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("serial port COM1 is not there or cannot be used: open serial port "
                            "\\\\.\\COM1 (" + (*pty)->slave_path() +
                            "): permission denied (the account needs read and write permission "
                            "on the port's device file"),
              std::string::npos)
        << run.said;
    (*pty)->Stop();
  }
}

// Without Device0 the library opens no device at all, whatever the device's
// card, port or driver device: that is what a failed open names, with the
// guide's place read as one plain parenthesis.
TEST(ZimoTermOpenFailure, NamesAMissingDevice0BeforeTheDevicesOwnTransport) {
  const struct {
    const char* name;
    int device;
    std::uint32_t location;
    std::uint32_t enumeration;
  } kCases[] = {
      {"a PCI card, no driver host running", 1, 4, 0},
      {"a USB card, no driver host running", 3, 5, 1},
      {"a serial card on a port that is not there", 2, 2, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zimo::testing::TempHome home;
    RegisterServerClass();
    ASSERT_NO_FATAL_FAILURE(RegisterDevice(c.device, c.location, c.enumeration));
    const TermRun run = RunTerm(home, "-d " + std::to_string(c.device));
    EXPECT_EQ(run.exit_code, 1);
    const std::string device = std::to_string(c.device);
    EXPECT_EQ(run.said, "zimo-term: device " + device + " could not be opened: device " + device +
                            " is not reached: the device keys stop at Device0 (they must run "
                            "from Device0 without a gap; see "
                            "/usr/share/doc/zimo/docs/configuration.md or docs/configuration.md "
                            "in the source)\n");
  }
}

// The start a failed open proposes while no driver host runs serves the
// very driver device the registry names: the host numbers the cards of a
// kind from 0 in the order given, so ZimoPCI1 needs two PCI cards.
TEST(ZimoTermOpenFailure, TheProposedDriverHostStartServesTheRegisteredDevice) {
  const struct {
    const char* name;
    std::uint32_t location;
    std::uint32_t enumeration;
    const char* driver_device;  // as the library names it
  } kCases[] = {
      {"the first PCI card", 4, 0, "ZimoPCI0"},
      {"the second PCI card", 4, 1, "ZimoPCI1"},
      {"the third USB card", 5, 2, "ZimoUSB2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zimo::testing::TempHome home;
    RegisterServerClass();
    ASSERT_NO_FATAL_FAILURE(RegisterDevice(0, c.location, c.enumeration));
    const TermRun run = RunTerm(home, "-d 0");
    EXPECT_EQ(run.exit_code, 1);
    const std::string missing = std::string("the driver device \\\\.\\") + c.driver_device +
                                " is missing: the driver host is not running; start it with ";
    ASSERT_NE(run.said.find(missing), std::string::npos) << run.said;
    EXPECT_EQ(run.said.find("))"), std::string::npos) << run.said;

    // The proposed command, between backquotes: `zimo-drvhost --card "..." ... &`.
    const std::size_t open = run.said.find("`zimo-drvhost ");
    ASSERT_NE(open, std::string::npos) << run.said;
    const std::size_t close = run.said.find('`', open + 1);
    ASSERT_NE(close, std::string::npos) << run.said;
    const std::string command = run.said.substr(open + 1, close - open - 1);
    ASSERT_GE(command.size(), 15u);
    ASSERT_EQ(command.substr(command.size() - 15), "--no-registry &") << command;
    std::vector<std::string> cards;
    for (std::size_t at = command.find("--card \""); at != std::string::npos;
         at = command.find("--card \"", at + 1)) {
      const std::size_t words = at + 8;
      const std::size_t end = command.find('"', words);
      ASSERT_NE(end, std::string::npos) << command;
      cards.push_back(command.substr(words, end - words));
    }
    ASSERT_FALSE(cards.empty()) << command;

    // Started so, the host serves that device (its list names the device as
    // the driver made it; the library opens either spelling).
    zimo::corvan::testing::DriverHostProcess host(cards);
    const std::string list = host.Command("list");
    std::string listed = list;
    std::string wanted = std::string(":") + c.driver_device + ":";
    for (std::string* text : {&listed, &wanted}) {
      for (char& ch : *text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_NE(listed.find(wanted), std::string::npos) << command << "\n" << list;
  }
}

// A registration that names a server program which is no longer there (a
// build folder removed, a move to the package) fails every open before any
// card is asked: the failure names the program, why it cannot run and how to
// register again, not a card that did not answer.
TEST(ZimoTermOpenFailure, NamesARegisteredServerThatCannotBeStarted) {
  zimo::testing::TempHome home;
  const std::filesystem::path plain_file = home.path() / "not-a-program";
  { std::ofstream(plain_file) << "plain text\n"; }
  const std::string gone = (home.path() / "removed-build" / "bin" / "zimoserver").string();
  const std::string gone_with_blank = (home.path() / "old build" / "zimoserver").string();
  const struct {
    const char* name;
    std::string registered;  // LocalServer32 as the registration wrote it
    std::string program;
    std::string why;
  } kCases[] = {
      {"a removed build's server", gone, gone, "No such file or directory"},
      {"a quoted path with a blank", "\"" + gone_with_blank + "\"", gone_with_blank,
       "No such file or directory"},
      {"a file that is no program", plain_file.string(), plain_file.string(),
       "Permission denied"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RegisterServerClass();
    auto server = platform::RegistryKey::Create(
        platform::kHkeyClassesRoot, std::string("CLSID\\") + kServiceClsid + "\\LocalServer32");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server->SetString("", c.registered).ok());
    // An Ethernet card nobody would ask: the open fails on the server alone.
    auto device = platform::RegistryKey::Create(
        platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0");
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(device->SetDword("Location", 3).ok());
    ASSERT_TRUE(device->SetDword("Enumeration", 0).ok());
    const TermRun run = RunTerm(home, "-d 0");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.said.find("zimo-term: device 0 could not be opened: the registered ZimoServer "
                            "cannot be started: " +
                            c.program + ": " + c.why),
              std::string::npos)
        << run.said;
    EXPECT_NE(run.said.find("`zimoserver -RegServer`"), std::string::npos) << run.said;
    EXPECT_EQ(run.said.find("did not answer"), std::string::npos) << run.said;
  }
}

// An exchange that fails prints the library's error with its text after the
// result word: here a command longer than a request to an Ethernet card
// can carry.
TEST(ZimoTermExchange, AFailedExchangePrintsTheErrorAndItsText) {
  zimo::testing::TempHome home;
  zimo::corvan::testing::LibraryClock clock;
  zimo::corvan::testing::GatherRig rig({zimo::corvan::testing::GatherLink::kUdp, false});
  ASSERT_TRUE(rig.Open());
  const std::string overlong = "P1=" + std::string(1500, '1');
  const TermRun run = RunTerm(home, "-d 0", "I10 " + overlong);
  EXPECT_EQ(run.exit_code, 1) << run.said;
  EXPECT_NE(run.printed.find("> I10\n3713707\n= 0x80000008 (complete, 8 characters)\n"),
            std::string::npos)
      << run.printed;
  EXPECT_NE(run.printed.find("= 0xF0000000 (failure, 0 characters)\n"
                             "! error 28 Comm BUS Send Line > 200 char\n"),
            std::string::npos)
      << run.printed;
}

// An Ethernet card whose status reply stops part-way through the open: the
// failure names the card's address and link and the library's cause, not a
// card that did not answer.
TEST(ZimoTermOpenFailure, AnEthernetCardIsNamedWithTheCauseTheLibraryKept) {
  namespace testing = zimo::corvan::testing;
  zimo::testing::TempHome home;
  const std::string address = testing::UniqueLoopbackAddress();
  ASSERT_NO_FATAL_FAILURE(RegisterDevice(1, 3, 0));
  auto settings = platform::RegistryKey::Create(platform::kHkeyLocalMachine,
                                                "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\ZimoETH0");
  ASSERT_TRUE(settings.ok());
  ASSERT_TRUE(settings->SetDword("IPAddress", testing::AddressNumber(address)).ok());
  ASSERT_TRUE(settings->SetDword("TCPMode", 1).ok());
  testing::PiecewiseTcpCard card(address, 2, std::chrono::milliseconds(0), false);
  card.SplitWhen([](const zimo::cardsim::RequestHeader& header, std::string_view payload) {
    return header.request == zimo::cardsim::request::kGetResponse && !payload.empty() &&
           payload.back() == '?';
  });
  testing::StandInServer server;
  const TermRun run = RunTerm(home, "-d 1");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.said.find("zimo-term: device 1 could not be opened: the card at " + address +
                          " (TCP port 1025) failed its open: The card's answer stopped before "
                          "its end (ACK or error reply)."),
            std::string::npos)
      << run.said;
}

// A home on a file system of its own, mounted in a mount namespace of the
// run: full (a small one filled up) or read-only. zimo-term names that
// cause, and the registry file it could not write is left as it was.
TEST(ZimoTermOpenFailure, AFullOrReadOnlyHomeIsNamedAndItsRegistryKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a home needs the superuser";
  if (std::system("unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "no mount namespace here";
  }
  zimo::testing::TempHome saved;  // outside the mounted home
  const struct {
    const char* name;
    const char* mount;  // shell lines that put the home on its own file system
    const char* arguments;
    std::vector<std::string> said;
  } kCases[] = {
      {"a full home, registering a serial card",
       "mount -t tmpfs -o size=256k tmpfs \"$H\"; cp -a \"$S\"/home/. \"$H\"/; "
       "dd if=/dev/zero of=\"$H\"/fill bs=4k >/dev/null 2>&1 || true",
       "-d 0 -s 1",
       {"zimo-term: device 0 could not be registered on COM1: the registry (",
        ") could not be written, and is left as it was: ", "No space left on device"}},
      {"a read-only home, registering a serial card",
       "mount --bind \"$H\" \"$H\"; mount -o remount,ro,bind \"$H\"", "-d 0 -s 1",
       {"zimo-term: device 0 could not be registered on COM1: the registry (",
        ") could not be written, and is left as it was: ", "Read-only file system"}},
      {"a read-only home, opening a registered card",
       "mount --bind \"$H\" \"$H\"; mount -o remount,ro,bind \"$H\"", "-d 0",
       {"zimo-term: device 0 could not be opened: this home (ZIMO_HOME ", ") takes no new file in ",
        "Read-only file system (the file system is mounted read-only)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zimo::testing::TempHome home;
    // Device 0 is a card on Ethernet, which the open never reaches.
    ASSERT_NO_FATAL_FAILURE(RegisterDevice(0, 3, 0));
    const std::string before = ReadAll(platform::RegistryFile());
    ASSERT_FALSE(before.empty());
    const std::filesystem::path keep = saved.path() / "home";
    std::filesystem::remove_all(keep);
    std::filesystem::copy(home.path(), keep, std::filesystem::copy_options::recursive);
    const std::string script =
        std::string("H='") + home.path().string() + "'; S='" + saved.path().string() + "'; " +
        c.mount + "; timeout 60 '" + (zimo::testing::BinDir() / "zimo-term").string() + "' " +
        c.arguments + " I10 </dev/null >\"$S\"/out 2>\"$S\"/err; echo $? >\"$S\"/rc; " +
        "cp \"$H\"/registry.reg \"$S\"/after.reg";
    const std::string command = "unshare -m sh -c \"" + [&] {
      std::string quoted;
      for (const char ch : script) {
        if (ch == '"' || ch == '\\' || ch == '$' || ch == '`') quoted += '\\';
        quoted += ch;
      }
      return quoted;
    }() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string said = ReadAll(saved.path() / "err");
    EXPECT_EQ(ReadAll(saved.path() / "rc"), "1\n") << said;
    for (const std::string& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << said;
    EXPECT_EQ(said.find("not registered"), std::string::npos) << said;
    EXPECT_EQ(said.find("did not answer"), std::string::npos) << said;
    EXPECT_EQ(ReadAll(saved.path() / "after.reg"), before);
  }
}

}  // namespace
}  // namespace zimo_term_test
