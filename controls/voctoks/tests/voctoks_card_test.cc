// VoctoKS end to end: zimo-ctlhost creates the control from its
// registration, the control binds the real Corvan32 found beside the
// container, and the commands reach a simulated card, first on a serial
// link (a pseudo-terminal), then on a PCI card served by the driver host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvan/internal/shared_table.h"
#include "host/device_server.h"
#include "host/driver_host.h"
#include "host/host_config.h"
#include "link/device_registry.h"
#include "platform/text_file.h"
#include "temp_home.h"
#include "tests/serial_card_fixture.h"

namespace zimo::voctoks::testing {
namespace voctoks_card_test {
namespace {

namespace fs = std::filesystem;
using corvan::testing::RegisterSerialDevice;
using corvan::testing::SerialCard;
using corvan::testing::StandInServer;

// Runs zimo-ctlhost (beside the real libcorvan32.so) on `steps` in `dir`,
// after registering libvoctoks.so and creating the control sited in user
// mode as Vocto1; returns the lines it printed after those set-up steps.
std::vector<std::string> RunHost(const fs::path& dir, const std::vector<std::string>& steps) {
  const fs::path library = fs::canonical(zimo::testing::BinDir() / "libvoctoks.so");
  {
    std::ofstream script(dir / "script.txt");
    script << "register " << library.string() << "\ncreate VOCTOKS.VoctoKSCtrl.1\n"
           << "site user Vocto1\nnew\n";
    for (const std::string& step : steps) script << step << "\n";
  }
  const std::string command = "cd '" + dir.string() + "' && timeout 90 '" +
                              (zimo::testing::BinDir() / "zimo-ctlhost").string() +
                              "' script.txt > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  auto err = platform::ReadFileBytes(dir / "err.txt");
  EXPECT_EQ(status, 0) << (err.ok() ? *err : std::string());
  auto out = platform::ReadLines(dir / "out.txt");
  EXPECT_TRUE(out.ok());
  if (!out.ok()) return {};
  std::vector<std::string> lines = *out;
  const std::vector<std::string> set_up = {"register: 0x00000000", "create: ok _DVoctoKS",
                                           "site: user Vocto1", "new: ok"};
  EXPECT_GE(lines.size(), set_up.size());
  if (lines.size() < set_up.size()) return lines;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), set_up);
  return std::vector<std::string>(lines.begin() + 4, lines.end());
}

void WriteIni(const fs::path& dir, int device) {
  std::ofstream(dir / "Vocto1.INI", std::ios::binary)
      << "[Communication]\r\nDeviceNumber=" << device
      << "\r\nSimulateCommunication=0\r\nEnabled=1\r\n";
}

TEST(VoctoKSCardTest, SerialCardAnswersThroughTheContainer) {
  zimo::testing::TempHome home;
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StandInServer server;
  const fs::path dir = home.path() / "form";
  fs::create_directories(dir);
  WriteIni(dir, 0);
  const std::vector<std::string> out =
      RunHost(dir, {"call #17 @ \"I10\"", "call #17 @ \"NOSUCHCOMMAND\"",
                    "call DPRGetWord 'X' 5"});
  // The card's I10; its error 3 with the library's text, the reply without
  // its final CR as every reply (the library counts the error text it
  // stored); a serial link has no DPR.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "call #17: True out \"3713707\"",
                     "event OnError(3, \"Data error or unrecognized command.\")",
                     "call #17: False out \"\aERR003\"",
                     "event OnError(4003, \"No DPR communications established.  Bus will be used "
                     "instead.\")",
                     "call DPRGetWord: 0",
                 }));
  EXPECT_TRUE(card.Received("I10"));
  EXPECT_TRUE(card.Received("NOSUCHCOMMAND"));
}

// The example zimo-ctlhost's help gives, run as the help prints it (only the
// package's library path made the build's) on a home whose device 0 is a
// card on a serial link: it prints what the help says it prints.
TEST(VoctoKSCardTest, TheHelpsExamplePrintsWhatTheHelpSays) {
  zimo::testing::TempHome home;
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StandInServer server;
  const fs::path dir = home.path() / "example";
  fs::create_directories(dir);
  const std::string host = (zimo::testing::BinDir() / "zimo-ctlhost").string();
  ASSERT_EQ(std::system(("'" + host + "' --help > '" + (dir / "help.txt").string() + "'").c_str()),
            0);
  auto help = platform::ReadLines(dir / "help.txt");
  ASSERT_TRUE(help.ok());
  // The command: from the line starting "printf" to the one piping into
  // the container; the output: the indented lines after "prints".
  std::string command;
  std::vector<std::string> printed;
  enum { kBefore, kCommand, kPrintsNext, kPrinted, kAfter } at = kBefore;
  for (const std::string& line : *help) {
    if (at == kBefore && line.rfind("  printf ", 0) == 0) at = kCommand;
    if (at == kCommand) {
      command += line + "\n";
      if (line.find("| zimo-ctlhost") != std::string::npos) at = kPrintsNext;
    } else if (at == kPrintsNext) {
      ASSERT_EQ(line.rfind("prints", 0), 0u) << line;
      at = kPrinted;
    } else if (at == kPrinted) {
      if (line.rfind("  ", 0) != 0) break;
      printed.push_back(line.substr(2));
    }
  }
  ASSERT_FALSE(printed.empty()) << "no example with its output in the help";
  const std::string package_library = "/usr/lib/libvoctoks.so";
  const size_t library_at = command.find(package_library);
  ASSERT_NE(library_at, std::string::npos) << command;
  command.replace(library_at, package_library.size(),
                  fs::canonical(zimo::testing::BinDir() / "libvoctoks.so").string());
  const size_t pipe_at = command.find("| zimo-ctlhost");
  command.replace(pipe_at, std::string("| zimo-ctlhost").size(), "| '" + host + "'");
  std::ofstream(dir / "example.sh") << "cd '" << dir.string() << "'\n" << command;
  ASSERT_EQ(std::system(("bash '" + (dir / "example.sh").string() + "' > '" +
                         (dir / "out.txt").string() + "' 2>/dev/null")
                            .c_str()),
            0);
  auto out = platform::ReadLines(dir / "out.txt");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, printed);
  EXPECT_TRUE(card.Received("I10"));
}

// An upload whose card stops before the end of its answer (the lines come,
// the acknowledge that ends the answer never does) fails with the link's
// cause and keeps the earlier file whole, as when nothing comes at all; the
// same upload with the whole answer succeeds. The card is made to stop so
// by its own handshake setting: a command before the upload switches I3 to
// 0, and the card then ends no answer (the control's open needs the
// acknowledge, so the card cannot leave it out from the start).
TEST(VoctoKSCardTest, AnUploadWhoseCardFallsSilentBeforeTheAnswersEndFails) {
  zimo::testing::TempHome home;
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StandInServer server;
  for (const char* line : {"P1=11", "P2=22", "P3=33"}) {
    ASSERT_EQ(card.card().Execute(line).error, 0);
  }
  const fs::path dir = home.path() / "form";
  fs::create_directories(dir);
  WriteIni(dir, 0);
  const std::string earlier = "earlier upload\r\n";
  std::ofstream(dir / "up.txt", std::ios::binary) << earlier;
  const std::vector<std::string> upload = {"set UploadHide 1", "set UploadNoComments 1",
                                           "call UploadData \"up.txt\" \"P1..3\" 3"};

  std::vector<std::string> steps = {"call #17 @ \"I3=0\""};
  steps.insert(steps.end(), upload.begin(), upload.end());
  std::vector<std::string> out = RunHost(dir, steps);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "call #17: True out \"\"",
                     "changed 14",
                     "set UploadHide: ok",
                     "changed 15",
                     "set UploadNoComments: ok",
                     "event OnError(1008, \"Timeout during serial ascii read\")",
                     "event OnError(5002, \"Upload Failed\")",
                     "call UploadData: False",
                 }));
  auto kept = platform::ReadFileBytes(dir / "up.txt");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, earlier);

  ASSERT_EQ(card.card().Execute("I3=2").error, 0);
  out = RunHost(dir, upload);
  EXPECT_EQ(out, (std::vector<std::string>{"changed 14", "set UploadHide: ok", "changed 15",
                                           "set UploadNoComments: ok", "call UploadData: True"}));
  auto uploaded = platform::ReadLines(dir / "up.txt");
  ASSERT_TRUE(uploaded.ok());
  EXPECT_EQ(*uploaded, (std::vector<std::string>{"11\r", "22\r", "33\r"}));
}

// The driver host in this process with one older PCI card, registered as
// device 0; the container's library opens it through the host's sockets.
TEST(VoctoKSCardTest, PciCardThroughTheDriverHost) {
  zimo::testing::TempHome home;
  ASSERT_EQ(corvan::RegisterDevice(0, corvan::kLocationPci, 0, nullptr), 1);
  drivers::host::DriverHost host;
  drivers::host::DeviceServer devices(host.kernel());
  devices.Start();
  drivers::host::CardConfig config;
  std::string error;
  ASSERT_TRUE(drivers::host::ParseCardConfig("pci older", &config, &error)) << error;
  int card_id = -1;
  ASSERT_EQ(host.AddCard(config, &card_id), 0);
  ASSERT_TRUE(corvan::testing::WaitForDriverDevice("ZimoPCI0"));
  StandInServer server;
  cardsim::Card& card = *host.SimCard(card_id);
  // DPRGetWord 'X',5 reads the word at byte 22 (the X half of entry 5).
  card.memory().SetDprWord(22, 0x2345);
  card.memory().SetDprWord(20, 0x0111);

  const fs::path dir = home.path() / "form";
  fs::create_directories(dir);
  WriteIni(dir, 0);
  std::ofstream(dir / "load.pmc") << "P10=7\nP11=8\n";
  const std::vector<std::string> out = RunHost(
      dir, {"call DPRGetWord 'X' 5", "call DPRGetWord 'Y' 5", "call #17 @ \"P1=11P2=22P3=33\"",
            "set UploadNoComments 1", "call UploadData \"up.txt\" \"P1..3\" 3",
            "call DownloadFile \"load.pmc\"", "call #17 @ \"P10..11\""});
  // The card's words; the upload's three values; the downloaded file's
  // values read back from the card (the clean-up drops only the last CR).
  EXPECT_EQ(out, (std::vector<std::string>{
                     "call DPRGetWord: 9029",
                     "call DPRGetWord: 273",
                     "call #17: True out \"\"",
                     "changed 15",
                     "set UploadNoComments: ok",
                     "call UploadData: True",
                     "call DownloadFile: True",
                     "call #17: True out \"7\r8\"",
                 }));
  // Each line as the library gave it, card's CR included.
  auto uploaded = platform::ReadLines(dir / "up.txt");
  ASSERT_TRUE(uploaded.ok());
  EXPECT_EQ(*uploaded, (std::vector<std::string>{"11\r", "22\r", "33\r"}));
}

// The same answer without its end on a PCI card through the driver host:
// the bus channel's time-out comes first as the library's cause, then the
// upload's 5002, and the earlier file stays whole.
TEST(VoctoKSCardTest, APciUploadWhoseAnswerEndsWithoutTheAcknowledgeFails) {
  zimo::testing::TempHome home;
  ASSERT_EQ(corvan::RegisterDevice(0, corvan::kLocationPci, 0, nullptr), 1);
  drivers::host::DriverHost host;
  drivers::host::DeviceServer devices(host.kernel());
  devices.Start();
  drivers::host::CardConfig config;
  std::string error;
  ASSERT_TRUE(drivers::host::ParseCardConfig("pci older", &config, &error)) << error;
  int card_id = -1;
  ASSERT_EQ(host.AddCard(config, &card_id), 0);
  ASSERT_TRUE(corvan::testing::WaitForDriverDevice("ZimoPCI0"));
  StandInServer server;
  cardsim::Card& card = *host.SimCard(card_id);
  for (const char* line : {"P1=11", "P2=22", "P3=33"}) ASSERT_EQ(card.Execute(line).error, 0);
  const fs::path dir = home.path() / "form";
  fs::create_directories(dir);
  WriteIni(dir, 0);
  const std::string earlier = "earlier upload\r\n";
  std::ofstream(dir / "up.txt", std::ios::binary) << earlier;
  const std::vector<std::string> out =
      RunHost(dir, {"call #17 @ \"I3=0\"", "set UploadHide 1", "set UploadNoComments 1",
                    "call UploadData \"up.txt\" \"P1..3\" 3"});
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(out.end() - 2, out.end()),
            (std::vector<std::string>{"event OnError(5002, \"Upload Failed\")",
                                      "call UploadData: False"}));
  const std::string& cause = out[out.size() - 3];
  EXPECT_EQ(cause.rfind("event OnError(", 0), 0u) << cause;
  EXPECT_EQ(cause.find("5002"), std::string::npos) << cause;
  auto kept = platform::ReadFileBytes(dir / "up.txt");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, earlier);
}

}  // namespace
}  // namespace voctoks_card_test
}  // namespace zimo::voctoks::testing
