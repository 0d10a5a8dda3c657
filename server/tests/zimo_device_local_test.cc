// The device object inside this process, over a serial simulated card and
// the library linked here: the firmware kind, what Open and Close count,
// what an object that goes without Close or UnlockDevice gives back, and
// the card registry routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "automation/event_sink.h"
#include "core/card_registry.h"
#include "core/comm_library.h"
#include "core/device_clients.h"
#include "core/server_ids.h"
#include "core/zimo_device.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "device_calls.h"
#include "link/device_registry.h"
#include "link/library_app.h"
#include "pci_card_fixture.h"
#include "serial_card_fixture.h"

namespace zimo::server {
namespace zimo_device_local_test {
namespace {

using namespace std::chrono_literals;
using automation::DispId;
using automation::S_OK;
using automation::Variant;
using corvan::App;
using corvan::testing::LibraryClock;
using corvan::testing::RegisterSerialDevice;
using corvan::testing::SerialCard;
using corvan::testing::StandInServer;

// Device 0: a serial card of `model` on COM1, with the server's table.
class SerialCardHere {
 public:
  explicit SerialCardHere(cardsim::CardModel model) {
    RegisterSerialDevice(0, 1);
    card_ = std::make_unique<SerialCard>(1, std::move(model));
    server_ = std::make_unique<StandInServer>();
  }
  // Shuts device 0 down and ends the App before the members go. The members then go in reverse
  // order: server_ first, then card_.
  ~SerialCardHere() {
    ShutdownZimoDevice(0, 1);
    App().End();
  }
  cardsim::Card& card() { return card_->card(); }

 private:
  // Declared before server_, so the card outlives the server during destruction.
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
};

// Gives -1 when the App has no user handle for the device, which keeps "no handle" apart from an
// open count of zero.
int OpenCount(int device) {
  const corvan::DeviceUserHandle* user = App().User(device);
  return user != nullptr ? static_cast<int>(user->OpenCount) : -1;
}

// Each case appends a suffix to the older model's type text and expects a kind: no suffix gives 1,
// " ESA" gives 2 and " LHB" gives 3.
TEST(ZimoDeviceLocalTest, FirmwareTypeComesFromTheCardsTypeText) {
  const struct {
    const char* suffix;
    int32_t kind;
  } cases[] = {{"", 1}, {" ESA", 2}, {" LHB", 3}};
  for (const auto& c : cases) {
    // The home, clock and card live for one iteration only, so the card's destructor shuts device
    // 0 down before the next case registers it again.
    zimo::testing::TempHome home;
    LibraryClock clock;
    cardsim::CardModel model = cardsim::CardModel::Older();
    // For the " ESA" case the type text ends in " ESA", and kind 2 is expected back.
    model.type_text += c.suffix;
    SerialCardHere card(std::move(model));
    auto device = std::make_shared<ZimoDevice>(nullptr);
    ASSERT_EQ(device->Open(0), S_OK) << c.suffix;
    int32_t kind = -1;
    EXPECT_EQ(device->GetFirmwareType(0, &kind), S_OK);
    EXPECT_EQ(kind, c.kind) << "type text ends in \"" << c.suffix << "\"";
    // A null output pointer is refused with E_POINTER rather than written through.
    EXPECT_EQ(device->GetFirmwareType(0, nullptr), automation::E_POINTER);
  }
}

TEST(ZimoDeviceLocalTest, AnObjectThatGoesWithoutCloseOrUnlockGivesBoth) {
  zimo::testing::TempHome home;
  LibraryClock clock;
  SerialCardHere card(cardsim::CardModel::Older());
  auto a = std::make_shared<ZimoDevice>(nullptr);
  auto b = std::make_shared<ZimoDevice>(nullptr);
  ASSERT_EQ(a->Open(0), S_OK);
  // A second Open by the same object adds no reference, so the count stays at 1. Opening b then
  // raises it to 2.
  ASSERT_EQ(a->Open(0), S_OK);
  EXPECT_EQ(OpenCount(0), 1);  // twice by one object: one reference
  ASSERT_EQ(b->Open(0), S_OK);
  EXPECT_EQ(OpenCount(0), 2);
  // b, the last object to open, is the one at the head of device 0's client list.
  EXPECT_EQ(DeviceClients::Instance().Head(0), b.get());

  // Each LockDevice by a is counted separately, so two calls leave two held locks.
  EXPECT_EQ(a->LockDevice(0), S_OK);
  EXPECT_EQ(a->LockDevice(0), S_OK);
  EXPECT_EQ(a->held_locks(0), 2);
  // An UnlockDevice from an object that holds no lock still returns S_OK and does not touch a's
  // two locks.
  EXPECT_EQ(b->UnlockDevice(0), S_OK);  // b holds none: a's stay
  EXPECT_EQ(a->held_locks(0), 2);

  // While a holds the lock, another thread's exchange waits.
  std::atomic<bool> done{false};
  std::string reply;
  // This exchange must wait for a's lock. After 200 ms it has still not finished, which shows the
  // lock really blocks.
  std::thread other([&] {
    char buffer[256] = {};
    ZimoGetResponseExA(0, buffer, sizeof buffer, "I10");
    reply = buffer;
    done = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done.load());
  // Dropping a's last reference releases both of its locks and its open reference. The waiting
  // exchange then gets the card's reply, the open count falls to 1, and b stays alone at the head.
  a.reset();  // no Close, no UnlockDevice
  other.join();
  EXPECT_EQ(reply, "3713707\r");
  EXPECT_EQ(OpenCount(0), 1);
  EXPECT_EQ(DeviceClients::Instance().size(0), 1u);
  EXPECT_EQ(DeviceClients::Instance().Head(0), b.get());

  // b's Close takes the count to 0 and empties device 0's client list.
  EXPECT_EQ(b->Close(0), S_OK);
  EXPECT_EQ(OpenCount(0), 0);
  EXPECT_EQ(DeviceClients::Instance().size(0), 0u);
}

// A list of files downloaded as one, the card silent at the first file's
// OPEN, then answering again: the list fails,
// and the device's error is still that time-out, not what the run's later
// answered exchanges (the rest of the files, the buffer's close) left.
TEST(ZimoDeviceLocalTest, ADownloadListThatLostTheCardKeepsTheTimeOutAsTheError) {
  zimo::testing::TempHome home;
  LibraryClock clock;
  SerialCardHere card(cardsim::CardModel::Older());
  auto a = std::make_shared<ZimoDevice>(nullptr);
  ASSERT_EQ(a->Open(0), S_OK);
  const std::string folder = home.path().string();
  const Bstr ini = Bstr::FromAnsi(folder + "/lists.ini");
  const Bstr user = Bstr::FromAnsi("EVA");
  // PLC numbers start at 12 and give each file its own P-variables: the first file writes
  // P500..P505, and the second writes P520..P525 (500 + 20 * (13 - 12)).
  int plc = 12;
  for (const char* name : {"first.pmc", "second.pmc"}) {
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << "OPEN PLC " << plc << " CLEAR\r\n";
    for (int i = 0; i < 6; ++i) out << "P" << 500 + 20 * (plc - 12) + i << "=" << i << "\r\n";
    out << "CLOSE\r\n";
    out.close();
    ++plc;
    int32_t added = 0;
    // Each file is added to the list in lists.ini under user "EVA", and each call reports one file
    // added.
    ASSERT_EQ(a->AddDownloadFile(0, ini, user, Bstr::FromAnsi(path), &added), S_OK);
    ASSERT_EQ(added, 1) << name;
  }
  // The simulated card stops answering at the first file's "OPEN PLC 12" line, so the first
  // download exchange times out.
  card.card().script().SilenceAt("OPEN PLC 12", 1);
  int32_t success = -1;
  // The whole list goes into all.inc. The call itself returns S_OK, and the failure shows only in
  // success being 0.
  ASSERT_EQ(a->MultiDownload(0, Bstr::FromAnsi(folder + "/all.inc"), ini, user, 1, 0, 0, 1,
                             &success),
            S_OK);
  EXPECT_EQ(success, 0);
  // What GetLastCommErrorStr reads.
  char why[256] = {};
  // The error string is still the serial read time-out, not overwritten by the exchanges that
  // succeeded later in the run.
  ZimoGetErrorStrA(0, why, sizeof why);
  EXPECT_STREQ(why, "Timeout during serial ascii read");
  // The card is usable afterwards.
  char reply[256] = {};
  ZimoGetResponseExA(0, reply, sizeof reply, "I10");
  EXPECT_STREQ(reply, "3713707\r");
  EXPECT_EQ(a->Close(0), S_OK);
}

// A USB card that does not take a download block (silent from the file's
// first report until the download says so): the file failed, and the
// client reads the time-out, though blocks go by their own road, not the
// command path.
TEST(ZimoDeviceLocalTest, AUsbBlockTheCardDidNotTakeKeepsItsTimeOut) {
  zimo::testing::TempHome home;
  LibraryClock clock;
  // Device 0 is registered as USB, and a driver host process is then started with one older USB
  // card. The test waits until "ZimoUSB0" appears before building the server and opening the
  // device.
  ASSERT_EQ(corvan::RegisterDevice(0, corvan::kLocationUsb, 0, nullptr), 1);
  auto host = std::make_unique<corvan::testing::DriverHostProcess>(
      std::vector<std::string>{"usb older"});
  ASSERT_TRUE(corvan::testing::WaitForDriverDevice("ZimoUSB0"));
  auto server = std::make_unique<StandInServer>();
  server->table()->Devices[0].PlccEnabled = 0;
  auto device = std::make_shared<ZimoDevice>(nullptr);
  ASSERT_EQ(device->Open(0), S_OK);
  // A small state machine: 0 until the first Progress event mutes the card, 1 until a Message
  // whose text contains "not taken" unmutes it, and 2 once both have happened.
  std::atomic<int> step{0};
  auto sink = automation::MakeEventSink(
      k_IZimoDeviceEvents, [&](DispId id, std::span<Variant> args, Variant*) {
        // A Message is only matched when it has at least two arguments and the second is a BSTR,
        // so ToAnsi never runs on another kind of value.
        if (id == 2 /* Progress */ && step == 0) {
          step = 1;
          host->Command("mute 0 on");
        } else if (id == 1 /* Message */ && step == 1 && args.size() >= 2 &&
                   args[1].vt() == automation::VT_BSTR &&
                   args[1].bstr().ToAnsi().find("not taken") != std::string::npos) {
          step = 2;
          host->Command("mute 0 off");
        }
        return S_OK;
      });
  uint32_t cookie = 0;
  ASSERT_EQ(device->Advise(kIid_IZimoDeviceEvents, sink, &cookie), S_OK);
  // The program file has 11 lines: OPEN PROG 1 CLEAR, X1 through X9, and CLOSE.
  const std::string source = (home.path() / "PROG.PMC").string();
  {
    std::ofstream out(source, std::ios::binary);
    out << "OPEN PROG 1 CLEAR\n";
    for (int i = 1; i <= 9; ++i) out << "X" << i << "\n";
    out << "CLOSE\n";
  }
  // A file the card did not take makes DownloadFile return S_FALSE, not a failing HRESULT.
  EXPECT_EQ(device->DownloadFile(0, automation::Bstr::FromAnsi(source)), automation::S_FALSE);
  // The card is unmuted again unconditionally, so the checks and Close below can reach it even if
  // the "not taken" message never came.
  host->Command("mute 0 off");
  EXPECT_EQ(step.load(), 2) << "the card was not silenced and heard again inside the download";
  int32_t last = -1;
  ASSERT_EQ(device->get_LastCommError(0, &last), S_OK);
  // The object reports 0x40000000 as its last comm error. The error string names a communication
  // read time-out, not the serial one seen in the list test.
  EXPECT_EQ(last, 0x40000000);
  char why[256] = {};
  ZimoGetErrorStrA(0, why, sizeof why);
  EXPECT_STREQ(why, "Timeout during communication read");
  EXPECT_EQ(device->Unadvise(kIid_IZimoDeviceEvents, cookie), S_OK);
  EXPECT_EQ(device->Close(0), S_OK);
  ShutdownZimoDevice(0, 1);
  App().End();
}

TEST(ZimoDeviceLocalTest, PrintfSendersRefuseALineTooLongForOneCommand) {
  zimo::testing::TempHome home;
  LibraryClock clock;
  RegisterSerialDevice(0, 1);
  SerialCard card(1, cardsim::CardModel::Older());
  auto server = std::make_unique<StandInServer>();
  // OpenZimoDevice returns 1 when device 0 opens.
  ASSERT_EQ(OpenZimoDevice(0), 1);
  char reply[256] = "untouched";
  // "I%d" with 10 is formatted into "I10". The low part of the result, 8, is the length of the
  // reply "3713707\r": seven digits and a carriage return.
  EXPECT_EQ(CommLibrary::GetResponse(0, reply, sizeof reply, "I%d", 10), 0x80000000u | 8u);
  EXPECT_STREQ(reply, "3713707\r");
  // Card text handed in as an argument is never read as a format.
  EXPECT_EQ(CommLibrary::GetResponse(0, reply, sizeof reply, "%s", "%s%n%s") & 0xF0000000u,
            0xE0000000u);
  // SendCommand formats "P%d=%s" into "P1=5", returns 1, and the card receives exactly that line.
  EXPECT_EQ(CommLibrary::SendCommand(0, "P%d=%s", 1, "5"), 1);
  EXPECT_TRUE(card.Received("P1=5"));
  // The count of lines the card has received so far shows below that the refused lines never reach
  // it.
  const size_t before = card.received().size();
  const std::string tail(252, '7');  // "P1=" + 252 digits: 255 characters fit
  // 253 digits after "P1=" make 256 characters, one more than a single command holds.
  const std::string too_long = tail + "7";
  // An overlong line makes GetResponse return 0xF0000000 and leaves the reply empty instead of
  // untouched.
  EXPECT_EQ(CommLibrary::GetResponse(0, reply, sizeof reply, "P1=%s", too_long.c_str()),
            0xF0000000u);
  EXPECT_STREQ(reply, "");
  // SendCommand refuses the same line with 0. After 100 ms the card's received count is still
  // unchanged.
  EXPECT_EQ(CommLibrary::SendCommand(0, "P1=%s", too_long.c_str()), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(card.received().size(), before);
  // At exactly 255 characters the line is sent whole.
  EXPECT_EQ(CommLibrary::SendCommand(0, "P1=%s", tail.c_str()), 1);
  EXPECT_TRUE(card.Received("P1=" + tail));
  ShutdownZimoDevice(0, 1);
  App().End();
}

TEST(ZimoDeviceLocalTest, LibraryReportsBecomeEventsOfTheStartingObjectOnly) {
  auto object = std::make_shared<ZimoDevice>(nullptr);
  std::vector<std::vector<automation::Variant>> got;
  auto sink = automation::MakeEventSink(
      k_IZimoDeviceEvents,
      [&got](automation::DispId id, std::span<automation::Variant> args, automation::Variant*) {
        std::vector<automation::Variant> row{automation::Variant(id)};
        row.insert(row.end(), args.begin(), args.end());
        got.push_back(row);
        return S_OK;
      });
  uint32_t cookie = 0;
  ASSERT_EQ(object->Advise(kIid_IZimoDeviceEvents, sink, &cookie), S_OK);
  // The reports are bound to device 3 for this object, and every event below carries 3 as its
  // first argument.
  std::shared_ptr<LibraryReports> reports = object->ReportsFor(3);
  // MessageId(3, 1) arrives as Message event 1, carrying the text for message id 3 shown in the
  // first expected row and a last argument of 1.
  reports->MessageId(3, 1);
  reports->Message("PLCC Compiling ZIMO file: a.pmc", 0);
  reports->Progress(40);
  reports->Error("a.56K", 31, 7, "P1=");
  using automation::Bstr;
  using automation::Variant;
  // Each row holds the dispatch id (1 Message, 2 Progress, 3 Error), then the device, then the
  // report's own arguments in order.
  const std::vector<std::vector<Variant>> expected = {
      {Variant(1), Variant(3), Variant(Bstr::FromAnsi("Data error or unrecognized command.")),
       Variant(1)},
      {Variant(1), Variant(3), Variant(Bstr::FromAnsi("PLCC Compiling ZIMO file: a.pmc")),
       Variant(0)},
      {Variant(2), Variant(3), Variant(40)},
      {Variant(3), Variant(3), Variant(Bstr::FromAnsi("a.56K")), Variant(31), Variant(7),
       Variant(Bstr::FromAnsi("P1="))},
  };
  EXPECT_EQ(got, expected);
  // Once the object is gone its operation's reports reach no one.
  object.reset();
  // The test still holds the reports through its shared_ptr, yet this Progress call adds no row
  // once the object is gone.
  reports->Progress(100);
  EXPECT_EQ(got.size(), expected.size());
}

TEST(ZimoDeviceLocalTest, ChecksumsAreSwitchedAndReadAsTheCardsMode) {
  zimo::testing::TempHome home;
  LibraryClock clock;
  SerialCardHere card(cardsim::CardModel::Older());
  auto device = std::make_shared<ZimoDevice>(nullptr);
  ASSERT_EQ(device->Open(0), S_OK);
  using testing::device_calls::kDoChecksums;
  using testing::device_calls::kSetChecksums;
  // Reads the DoChecksums property for device 0. The output is preset to -1 so that a value left
  // unwritten would show.
  auto flag = [&] {
    Variant on(-1);
    std::vector<Variant> args{0};
    EXPECT_EQ(device->Invoke(kDoChecksums, automation::kPropertyGet, args, &on, nullptr), S_OK);
    return on;
  };
  EXPECT_EQ(flag(), Variant(0));
  // The put arguments are the device, 0, and the new value, 1.
  std::vector<Variant> on{0, 1};
  ASSERT_EQ(device->Invoke(kDoChecksums, automation::kPropertyPut, on, nullptr, nullptr), S_OK);
  EXPECT_EQ(flag(), Variant(1));
  automation::Bstr answer;
  // With checksums on, an exchange still comes back as the plain reply text.
  ASSERT_EQ(device->GetResponse(0, automation::Bstr(u"I10"), &answer), S_OK);
  EXPECT_EQ(answer.ToAnsi(), "3713707\r");
  std::vector<Variant> off{0, 0};
  // The SetChecksums method with device 0 and value 0 turns checksums off again, and the property
  // reads 0.
  ASSERT_EQ(device->Invoke(kSetChecksums, automation::kMethod, off, nullptr, nullptr), S_OK);
  EXPECT_EQ(flag(), Variant(0));
  ASSERT_EQ(device->Close(0), S_OK);
}

// Stations on nodes 0 and 1 (type 1) and 4 (type 2) of the
// older card's 14: the node rows, a station's I-variables, and the saved
// configuration, whose progress reaches the object that asked for it.
TEST(ZimoDeviceLocalTest, RingStationsThroughTheNodeRows) {
  zimo::testing::TempHome home;
  LibraryClock clock;
  SerialCardHere here(cardsim::CardModel::Older());
  // Stations are put on nodes 0 and 1 with type 1, and on node 4 with type 2.
  for (int node : {0, 1, 4}) here.card().AddRingStation(node, node == 4 ? 2 : 1);
  auto device = std::make_shared<ZimoDevice>(nullptr);
  ASSERT_EQ(device->Open(0), S_OK);

  int32_t stations = -1, active = -1;
  ASSERT_EQ(device->GetVarloNodes(0, &stations, &active), S_OK);
  EXPECT_EQ(active, 3);
  EXPECT_EQ(stations, 2);
  struct Node {
    int32_t node, enabled, io, id;
  };
  // A present node gives enabled 1, io 0 and its station type as id. Empty node 2, node 13 (the
  // last of the 14) and node 63 give -1 for all three.
  for (const Node& n : {Node{0, 1, 0, 1}, Node{1, 1, 0, 1}, Node{2, -1, -1, -1}, Node{4, 1, 0, 2},
                        Node{13, -1, -1, -1}, Node{63, -1, -1, -1}}) {
    // The outputs are preset to 9 so that any value the call leaves unwritten shows up.
    int32_t enabled = 9, io = 9, id = 9;
    ASSERT_EQ(device->GetVarloNodeInfo(0, n.node, &enabled, &io, &id), S_OK);
    EXPECT_EQ((std::vector<int32_t>{enabled, io, id}),
              (std::vector<int32_t>{n.enabled, n.io, n.id}))
        << "node " << n.node;
  }
  Variant table;
  ASSERT_EQ(device->AerivoAnalyze(0, &table, &active), S_OK);
  EXPECT_EQ(active, 3);
  ASSERT_EQ(table.vt(), automation::VT_ARRAY | automation::VT_UI1);
  // The 776 bytes hold 194 int32 values. Node 4's type is the value at index 130 + 4, byte offset
  // 4 * 134 = 536.
  ASSERT_EQ(table.array().bytes().size(), 776u);
  int32_t type_of_4 = 0;
  std::memcpy(&type_of_4, table.array().bytes().data() + 4 * (130 + 4), 4);
  EXPECT_EQ(type_of_4, 2);

  using automation::Bstr;
  int32_t value = 0;
  // Node 4's I-variable 3 reads 2. The -1 passed in is not what comes back, because the node has a
  // station.
  ASSERT_EQ(device->GetVarloIVariableLong(0, 4, 3, -1, &value), S_OK);
  EXPECT_EQ(value, 2);
  int32_t success = 0;
  // Writing "1.5" to node 4's I920 succeeds and reads back as "1.5". Node 9 has no station, so the
  // default "none" comes back instead.
  ASSERT_EQ(device->SetVarloIVariableString(0, 4, 920, Bstr(u"1.5"), &success), S_OK);
  EXPECT_EQ(success, 1);
  Bstr text;
  ASSERT_EQ(device->GetVarloIVariableString(0, 4, 920, Bstr(u"none"), &text), S_OK);
  EXPECT_EQ(text.ToAnsi(), "1.5");
  ASSERT_EQ(device->GetVarloIVariableString(0, 9, 920, Bstr(u"none"), &text), S_OK);
  EXPECT_EQ(text.ToAnsi(), "none");

  std::vector<int32_t> progress;
  auto sink = automation::MakeEventSink(k_IZimoDeviceEvents,
                                        [&progress](DispId id, std::span<Variant> args, Variant*) {
                                          // The second argument of a Progress event is the
                                          // percentage; the first is the device.
                                          if (id == kEventProgress)
                                            progress.push_back(args[1].i4());
                                          return S_OK;
                                        });
  uint32_t cookie = 0;
  ASSERT_EQ(device->Advise(kIid_IZimoDeviceEvents, sink, &cookie), S_OK);
  const std::string file = (home.path() / "ring.cfg").string();
  // Saving the configuration writes ring.cfg. Its progress reaches this object's sink, starting at
  // 0 and staying within 0..100.
  ASSERT_EQ(device->UploadVarloConfig(0, Bstr::FromAnsi(file), &success), S_OK);
  EXPECT_EQ(success, 1);
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  for (int32_t p : progress) EXPECT_TRUE(p >= 0 && p <= 100) << p;
  ASSERT_EQ(device->Close(0), S_OK);
}

// Compiled PLCs 2 and 5 laid out in the older card's memory by hand (as
// the compiler would leave them), 2 enabled: the compiled-PLC list hands
// out the two present entries in number order, then zeros.
TEST(ZimoDeviceLocalTest, CompiledPlcListWalksThePresentEntries) {
  zimo::testing::TempHome home;
  LibraryClock clock;
  SerialCardHere here(cardsim::CardModel::Older());
  auto device = std::make_shared<ZimoDevice>(nullptr);
  ASSERT_EQ(device->Open(0), S_OK);
  corvan::SharedDeviceBlock* b = App().Block(0);
  ASSERT_NE(b, nullptr);
  // With base 0x8000, the chain ends at 0x8060, the slot table starts at 0x8020, code starts at
  // 0x8070, and all code ends at 0x8270.
  const uint32_t base = 0x8000;
  b->PlcTableBase = base;
  b->PlcChainEnd = base + 96;
  b->PlcSlotTable = base + 32;
  b->PlcCodeStart = base + 0x70;
  const uint32_t code_end = base + 0x270;
  char line[128];
  automation::Bstr answer;
  // Writes go through the card's own command. For example, write(0x8002, 0x808100) sends
  // "WP$8002,$808100".
  auto write = [&](uint32_t address, uint32_t word) {
    std::snprintf(line, sizeof line, "WP$%X,$%X", address, word);
    ASSERT_EQ(device->GetResponse(0, automation::Bstr::FromAnsi(line), &answer), S_OK) << line;
  };
  // PLC 2's entry joins 0x800000 with code address 0x8100. PLC 5's entry joins it with 0x8080.
  write(base + 2, 0x800000 | (base + 0x100));
  write(base + 5, 0x800000 | (base + 0x80));
  // PLC n's slot word sits at base + 32 + 2n + 1. For PLC 2 that is 0x8025, and for PLC 5 it is
  // 0x802B, which points on to 0x802C.
  write(base + 32 + 2 * 2 + 1, base + 0x100);           // PLC 2 jumps into its code
  write(base + 32 + 2 * 5 + 1, base + 32 + 2 * 5 + 2);  // PLC 5 to the next slot
  // The word at 0x8061 holds 0x200, the distance from code start 0x8070 to code end 0x8270.
  write(base + 97, code_end - (base + 0x70));           // the end of all code, from C

  int32_t plcs = -1, compiled = -1, i5 = -1;
  ASSERT_EQ(device->GetPlcStatus(0, &plcs, &compiled, &i5), S_OK);
  EXPECT_EQ(compiled, 2);
  int32_t out[6];
  auto entry = [&out] { return std::vector<int32_t>(out, out + 6); };
  std::fill(std::begin(out), std::end(out), 9);
  ASSERT_EQ(device->GetFirstPlcc(0, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), S_OK);
  // PLC 2 runs from 0x8100 to 0x826F (code end minus 1) with size 0x170 (0x8270 - 0x8100). Its
  // second value is 1.
  EXPECT_EQ(entry(), (std::vector<int32_t>{1, 1, 0x8100, 0x826F, 0x170, 1}));
  ASSERT_EQ(device->GetNextPlcc(0, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), S_OK);
  // PLC 5 ends at 0x80FF, just below PLC 2's code, with size 0x80. Its second value is 0.
  EXPECT_EQ(entry(), (std::vector<int32_t>{1, 0, 0x8080, 0x80FF, 0x80, 0}));
  std::fill(std::begin(out), std::end(out), 9);
  ASSERT_EQ(device->GetNextPlcc(0, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), S_OK);
  // With the two present entries used up, every output is zeroed, replacing the 9s.
  EXPECT_EQ(entry(), (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
  // A null pointer in any output slot gives E_POINTER.
  EXPECT_EQ(device->GetNextPlcc(0, &out[0], nullptr, &out[2], &out[3], &out[4], &out[5]),
            automation::E_POINTER);
  ASSERT_EQ(device->Close(0), S_OK);
}

TEST(ZimoDeviceLocalTest, WordFormatsConvertTheCardsHexText) {
  auto device = std::make_shared<ZimoDevice>(nullptr);
  using Method = HRESULT (ZimoDevice::*)(const automation::Bstr&, double*);
  const struct {
    Method method;
    const char16_t* text;
    double value;
  } cases[] = {
      {&ZimoDevice::strtod48l, u"FFFFFF000001", -16777215.0},
      {&ZimoDevice::strtod48l, u"000001000000", 16777216.0},
      {&ZimoDevice::strtod24, u"FFFFFE", -2.0},
      {&ZimoDevice::strtod24, u"7FFFFF", 8388607.0},
      // Mantissa 0x400 with exponent 0x801: 2^10 / 2^35 * 2^2.
      {&ZimoDevice::strtod48f, u"000000400801", std::ldexp(1.0, -23)},
      // The double word: high half in digits 3-6, low half in digits 9-12.
      {&ZimoDevice::strtod32dp, u"00FFFF00FFFE", -2.0},
      // The split single 1.5 (0x3FC00000).
      {&ZimoDevice::strto32f, u"003FC0000000", 1.5},
  };
  for (const auto& c : cases) {
    double value = 12345.0;
    // Each case calls through the member pointer. The value is preset to 12345 so that a missing
    // write fails the comparison.
    EXPECT_EQ((device.get()->*c.method)(automation::Bstr(c.text), &value), S_OK);
    EXPECT_EQ(value, c.value) << std::string(c.text,
                                             c.text + std::char_traits<char16_t>::length(c.text));
  }
  double value = 0;
  // An empty Bstr and a null output both give E_POINTER.
  EXPECT_EQ(device->strtod48l(automation::Bstr(), &value), automation::E_POINTER);
  EXPECT_EQ(device->strtod48l(automation::Bstr(u"FFFFFF000001"), nullptr), automation::E_POINTER);

  int32_t bit = -1;
  // Hex "8000" has only bit 15 set, so bit 15 reads 1 and bit 14 reads 0.
  EXPECT_EQ(device->GetBitValue(automation::Bstr(u"8000"), 15, &bit), S_OK);
  EXPECT_EQ(bit, 1);
  EXPECT_EQ(device->GetBitValue(automation::Bstr(u"8000"), 14, &bit), S_OK);
  EXPECT_EQ(bit, 0);

  // One dword from the caller: the pair's upper dword is 0, never read
  // from beyond the caller's value. 0x400801 is the word above.
  int32_t word = 0x400801;
  ASSERT_EQ(device->DPRFloat(&word, 2.0, &value), S_OK);
  // 2^-22 is twice the 2^-23 that this same word gave strtod48f above, and the caller's word comes
  // back unchanged.
  EXPECT_EQ(value, std::ldexp(1.0, -22));
  EXPECT_EQ(word, 0x400801);
}

TEST(CardRegistryTest, ReadingCreatesNoKeyAndWritingMakesOne) {
  zimo::testing::TempHome home;
  // Only Device2 exists, holding a DWORD DPRNumCoordSys of 2 and a string Text, so one device
  // counts as configured.
  auto d2 = platform::RegistryKey::Create(platform::kHkeyLocalMachine,
                                          std::string(kDriverKeyPath) + "\\Device2");
  ASSERT_TRUE(d2.ok());
  ASSERT_TRUE(d2->SetDword("DPRNumCoordSys", 2).ok());
  ASSERT_TRUE(d2->SetString("Text", "x").ok());
  ASSERT_EQ(CountConfiguredDevices(), 1);

  uint32_t value = 0;
  // A read from a device with no key returns 0 and stores the given default.
  EXPECT_EQ(ReadCardDword(5, "DPRNumCoordSys", &value, 77), 0);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(CountConfiguredDevices(), 1);  // the read made no key
  EXPECT_EQ(ReadCardDword(2, "DPRNumCoordSys", &value, 77), 1);
  EXPECT_EQ(value, 2u);
  // A value that is not a DWORD is treated like a missing one: the call returns 0 and stores the
  // default 9.
  EXPECT_EQ(ReadCardDword(2, "Text", &value, 9), 0);  // not a DWORD
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(ReadCardDword(8, "DPRNumCoordSys", &value, 4), 0);
  EXPECT_EQ(value, 4u);

  // Writing to device 5 creates its key, so the count rises to 2. The new key's class text is
  // "Motion Drivers".
  EXPECT_EQ(WriteCardDword(5, "DPRNumCoordSys", 1), 1);
  EXPECT_EQ(CountConfiguredDevices(), 2);
  EXPECT_EQ(ReadCardDword(5, "DPRNumCoordSys", &value, 0), 1);
  EXPECT_EQ(value, 1u);
  auto made = platform::RegistryKey::Open(platform::kHkeyLocalMachine,
                                          std::string(kDriverKeyPath) + "\\Device5");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->ClassText().value(), "Motion Drivers");

  auto device = std::make_shared<ZimoDevice>(nullptr);
  int32_t keys = -1;
  // The object's key count agrees with CountConfiguredDevices: 2.
  EXPECT_EQ(device->GetNumDeviceKeys(&keys), S_OK);
  EXPECT_EQ(keys, 2);
}

}  // namespace
}  // namespace zimo_device_local_test
}  // namespace zimo::server
