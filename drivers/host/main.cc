// zimo-drvhost: the driver host. Loads the card drivers onto a simulated
// machine, plugs in the cards configured in the registry and on the command
// line, serves each device's socket, and takes control commands until told
// to quit or terminated. Started as the card drivers' service.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "host/control_server.h"
#include "host/device_server.h"
#include "host/driver_host.h"
#include "host/host_config.h"
#include "host/legacy_isa.h"
#include "host/tamrx.h"
#include "platform/home.h"
#include "platform/process.h"

namespace {

// Read only by the signal handler; it is set just before the handlers are installed and cleared
// after Run returns, so a signal outside that span reaches no server.
zimo::drivers::host::ControlServer* g_control = nullptr;

// SIGTERM and SIGINT both end up here and stop the control server, which makes Run return so main
// can tear down in order.
void OnSignal(int) {
  if (g_control != nullptr) g_control->Stop();
}

constexpr char kUsage[] =
    "usage: zimo-drvhost [--card \"WORDS\"]... [--no-registry] [--manual-clock]\n"
    "       zimo-drvhost --install | --uninstall\n"
    "       zimo-drvhost --help\n";

// The drivers this host carries, as the services that start it know them.
constexpr const char* kDriverServices[] = {"ZimoPCI", "ZimoISA", "ZimoUSB", "Tqa58"};

// A driver service runs the binary in the system's drivers folder under the
// service's name; here that binary is a launcher of this program, wherever
// it is installed.
std::filesystem::path DriversDir() { return zimo::platform::WindowsDir() / "System32" / "drivers"; }
// For "ZimoPCI" this gives the drivers folder joined with "ZimoPCI.SYS".
std::filesystem::path LauncherPath(const char* service) {
  return DriversDir() / (std::string(service) + ".SYS");
}

// Writes one shell launcher per driver service, each exec'ing this program's own path with the
// service's arguments. It returns 1 at the first launcher that cannot be written or made
// executable, leaving earlier ones in place. A failed create_directories is not checked on its
// own; a missing folder shows up as the write failure.
int InstallLaunchers() {
  const std::filesystem::path self = zimo::platform::ExecutablePath();
  if (self.empty()) {
    std::fprintf(stderr, "zimo-drvhost: cannot tell where this program lies\n");
    return 1;
  }
  // Wraps the path in single quotes and turns each ' into '\'' (close, escaped quote, reopen), so
  // /opt/it's/host becomes '/opt/it'\''s/host' and spaces or $ in the path reach exec unchanged.
  std::string quoted = "'";
  for (char c : self.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::error_code ec;
  std::filesystem::create_directories(DriversDir(), ec);
  for (const char* service : kDriverServices) {
    const std::filesystem::path launcher = LauncherPath(service);
    {
      std::ofstream out(launcher, std::ios::trunc);
      out << "#!/bin/sh\nexec " << quoted << " \"$@\"\n";
      // The stream is in a failed state when opening failed too, so this one check covers both a
      // folder that cannot be written and a failed write.
      if (!out.flush()) {
        std::fprintf(stderr, "zimo-drvhost: cannot write %s\n", launcher.c_str());
        return 1;
      }
    }
    // Sets exactly rwxr-x--- on the launcher, replacing whatever mode it had; others get no
    // access.
    std::filesystem::permissions(launcher,
                                 std::filesystem::perms::owner_all |
                                     std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec,
                                 ec);
    if (ec) {
      std::fprintf(stderr, "zimo-drvhost: cannot make %s executable: %s\n", launcher.c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  std::printf("zimo-drvhost: driver services start %s\n", self.c_str());
  return 0;
}

// std::filesystem::remove reports no error for a missing file, so uninstalling when nothing is
// installed succeeds; it stops with 1 at the first real removal error.
int UninstallLaunchers() {
  for (const char* service : kDriverServices) {
    std::error_code ec;
    std::filesystem::remove(LauncherPath(service), ec);
    if (ec) {
      std::fprintf(stderr, "zimo-drvhost: cannot remove %s: %s\n", LauncherPath(service).c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  return 0;
}

// Printed after kUsage for --help; errors print only kUsage, to stderr.
constexpr char kHelp[] =
    "\n"
    "The driver host: loads the card drivers (ZimoPCI for PCI and ISA cards,\n"
    "ZimoUSB for USB cards, and the port-I/O helper Tqa58 for the legacy ISA\n"
    "cards of jux170) onto a simulated machine, plugs in simulated cards, and\n"
    "serves one socket per driver device (\\\\.\\ZimoPCI0, ...) in $ZIMO_HOME/run/\n"
    "until SIGTERM, SIGINT or the control command \"quit\".\n"
    "\n"
    "Options:\n"
    "  --card \"WORDS\"     plugs in a card described by the card words below\n"
    "                     (repeatable). Cards come from the registry first, then\n"
    "                     from each --card, numbered per kind in that order (the\n"
    "                     first PCI card is ZimoPCI0).\n"
    "  --no-registry      takes no cards from the registry\n"
    "  --manual-clock     leaves every card's servo clock stopped: nothing on\n"
    "                     the card moves (servo counter, motors, PLCs, gathering,\n"
    "                     the DPR buffers' refresh) until the control commands\n"
    "                     \"servo ID N\" step it or \"clock ID on\" starts it. Without\n"
    "                     this option each card runs its clock at wall time, as a\n"
    "                     card in a machine does.\n"
    "  --install          writes, for each driver service (ZimoPCI, ZimoISA,\n"
    "                     ZimoUSB, Tqa58), the launcher of this program that the\n"
    "                     service starts ($ZIMO_HOME/windows/System32/drivers/\n"
    "                     <name>.SYS), and ends\n"
    "  --uninstall        removes those launchers and ends\n"
    "  -h, --help         prints this text and ends\n"
    "\n"
    "Card words (any order):\n"
    "  pci|isa|usb      the bus (default pci)\n"
    "  older|spran      the card generation and its DPR layout (default older)\n"
    "  nodpr            no DPR memory resource\n"
    "  dprunused        the card reports a DPR size of 0\n"
    "  noirq            no interrupt resource\n"
    "  memport          the register block lies in memory space\n"
    "  absent           nothing answers on the card's port\n"
    "  version=TEXT     the firmware version the card reports\n"
    "  id=N             a USB card's identification row\n"
    "  port=N dpr=ADDR  a legacy ISA card for jux170 at that port and DPR address\n"
    "                   (with isa), reached through Tqa58\n"
    "\n"
    "Cards in the registry: one subkey per card under\n"
    "  HKEY_LOCAL_MACHINE\\SOFTWARE\\Zimo\\DriverHost\\Cards\n"
    "taken in name order, with \"Bus\" (PCI, ISA, USB), \"Layout\" (Older, SPRAN),\n"
    "\"Version\" (text) and the dwords \"Dpr\", \"DprUnused\", \"Interrupt\",\n"
    "\"MemoryPort\", \"UsbId\".\n"
    "\n"
    "Control commands: one line each on the socket $ZIMO_HOME/run/zimo-drvhost.ctl,\n"
    "each answered by one line, \"ok ...\" or \"error ...\" (any program that\n"
    "writes a line to a Unix socket will do: python3 as in the example, or\n"
    "socat or nc -U where installed). ID is a card's id as \"list\" shows it:\n"
    "  ping                      ok\n"
    "  list                      the cards: id, device name and words\n"
    "  add WORDS                 plugs in and starts another card: ok ID DEVICE\n"
    "  start ID, stop ID         plug-and-play start and stop\n"
    "  remove ID                 removal (waits for open handles)\n"
    "  surprise ID               surprise removal\n"
    "  power ID STATE            working, sleep1, sleep2, sleep3, hibernate or off\n"
    "  raise ID BITS...          interrupts with these source bits (0 to 255)\n"
    "  servo ID N                runs N servo cycles of the card now (0 to 1000000)\n"
    "  clock ID on [SCALE]       runs the card's servo clock at SCALE times wall\n"
    "                            time (default 1)\n"
    "  clock ID off              stops it\n"
    "  error ID N [COUNT]        the card answers its next COUNT lines with ERRN\n"
    "  mute ID on|off            the card answers nothing\n"
    "  freeze ID on|off          the card stops refreshing its DPR buffers\n"
    "  log ID                    what the card received, entries ended by '|'\n"
    "  clear-log ID              empties that log\n"
    "  motion-log ID             the motion log of its binary rotary buffers\n"
    "  clear-motion-log ID       empties it\n"
    "  rotary-answer ID CODE[:TAKE]...    answers of the next staged rotary puts\n"
    "  rotary-answer ID every N CODE[:TAKE] [COUNT]    every N-th put's answer\n"
    "  rotary-answer ID off      answers puts normally again\n"
    "  host-rotary ID            the host-side rotary bytes the card took\n"
    "  host-rotary-refuse ID EVERY [COUNT] | off    refuses host-side records\n"
    "  host-rotary-capacity ID N room for N host-side units\n"
    "  rotary-error ID BUFFER on|off    a rotary buffer's error bit\n"
    "  legacy PORT KNOB ...      a legacy ISA card: mute on|off, error N [COUNT],\n"
    "                            fail TEXT N|off, endless on|off, txready\n"
    "                            low|normal, status LENGTH, delay MS [COUNT],\n"
    "                            bootstrap, log, clear-log\n"
    "  tamrx add|remove N        serves (or stops serving) \\\\.\\TAMRXN\n"
    "  tamrx set N HEX40         the 20 bytes its read control gives\n"
    "  tamrx get N               the last 11 bytes its write control took\n"
    "  quit                      ok, and the host ends\n"
    "\n"
    "A home has one driver host: a second one started for the same ZIMO_HOME\n"
    "ends at once (status 0) without its cards; add cards to the running one\n"
    "with \"add WORDS\". A card added later is numbered after the cards of its\n"
    "kind already there (the second PCI card is \\\\.\\ZimoPCI1).\n"
    "\n"
    "Started at boot: the systemd unit template zimo-drvhost@.service (in the\n"
    "package) runs this program as the account whose home it serves:\n"
    "  systemctl enable --now zimo-drvhost@ACCOUNT.service\n"
    "Its messages then go to the journal (journalctl -u zimo-drvhost@ACCOUNT).\n"
    "See /usr/share/doc/zimo/docs/running.md, or docs/running.md in the source.\n"
    "\n"
    "Example (a PCI card as \\\\.\\ZimoPCI0, then a USB card added at run time;\n"
    "the host replies \"ok 1 Zimousb0\", the name its driver gives the device.\n"
    "Device names are matched without regard to case: the library opens it as\n"
    "\\\\.\\ZimoUSB0 or \\\\.\\Zimousb0 alike):\n"
    "  zimo-drvhost --no-registry --card \"pci older\" &\n"
    "  python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); \\\n"
    "    s.connect(sys.argv[1]); s.sendall(b\"add usb older\\n\"); \\\n"
    "    print(s.recv(200).decode(), end=\"\")' \"$ZIMO_HOME/run/zimo-drvhost.ctl\"\n"
    "\n"
    "Exit status: 0 when the host ended on request (or a host already serves\n"
    "this ZIMO_HOME), and after --install or --uninstall; 1 when the registry's\n"
    "cards cannot be read, the control socket cannot be made or a launcher\n"
    "cannot be written or removed; 2 for a usage error or bad card words.\n";

void Usage() { std::fputs(kUsage, stderr); }

}  // namespace

// Parses options, gathers registry cards then command-line cards, builds the host and its helpers,
// claims the control socket, plugs every card, and only then serves device sockets and runs
// control commands until stopped.
int main(int argc, char** argv) {
  using namespace zimo::drivers::host;
  std::vector<CardConfig> cards;
  bool use_registry = true;
  bool manual_clock = false;
  for (int i = 1; i < argc; ++i) {
    // Options are checked in order, so "--bogus --help" prints usage and returns 2 before help is
    // seen.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    // --install and --uninstall count only as the sole argument; beside anything else they fall
    // through to the usage error.
    if (argc == 2 && std::strcmp(argv[i], "--install") == 0) return InstallLaunchers();
    if (argc == 2 && std::strcmp(argv[i], "--uninstall") == 0) return UninstallLaunchers();
    // A trailing --card with no words after it is not taken here and ends in the usage error.
    if (std::strcmp(argv[i], "--card") == 0 && i + 1 < argc) {
      CardConfig config;
      std::string error;
      // ++i consumes the card words, so text after --card is never read as an option.
      if (!ParseCardConfig(argv[++i], &config, &error)) {
        std::fprintf(stderr, "zimo-drvhost: %s\n", error.c_str());
        return 2;
      }
      cards.push_back(config);
    } else if (std::strcmp(argv[i], "--no-registry") == 0) {
      use_registry = false;
    } else if (std::strcmp(argv[i], "--manual-clock") == 0) {
      manual_clock = true;
    } else {
      Usage();
      return 2;
    }
  }
  if (use_registry) {
    auto configured = ReadRegistryCards();
    if (!configured.ok()) {
      std::fprintf(stderr, "zimo-drvhost: the registry's cards: %s\n",
                   configured.status().ToString().c_str());
      return 1;
    }
    // Registry cards go in front, so they are plugged first and take the lower numbers of their
    // kind.
    cards.insert(cards.begin(), configured->begin(), configured->end());
  }

  DriverHost host;
  host.SetClocksRunning(!manual_clock);
  host.kernel().SetErrorLogFile(EventLogPath());
  // A Tqa58 that does not load leaves the host running without the port-I/O helper; the null
  // result is not checked.
  LoadPortIoHelper(host);
  LegacyCards legacy(host);
  ControlServer control(host);
  TamrxDevices tamrx;
  // Extra commands try tamrx first, then legacy; when both give nullopt the control server is left
  // to answer the command.
  control.SetExtraCommands([&legacy, &tamrx](const std::vector<std::string>& words) {
    if (auto reply = tamrx.Control(words)) return reply;
    return legacy.Control(words);
  });
  if (zimo::platform::Status s = control.Listen(ControlSocketPath()); !s.ok()) {
    // Exits 0 when another host already holds this home's control socket, before any card is
    // plugged, so a second start touches nothing of the running host.
    if (s.code() == zimo::platform::Code::kAlreadyExists) {
      // One host serves a home. Its cards are not plugged in here: said so,
      // with how to add each to the running host instead.
      std::fprintf(stderr, "zimo-drvhost: a driver host already runs for this home\n");
      // Walks argv again in word pairs and names each --card with its words so it can be added by
      // hand; registry cards are not listed, since the running host has its own.
      for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--card") != 0) continue;
        std::fprintf(stderr,
                     "zimo-drvhost: the card \"%s\" was not added; add it to the running host "
                     "with the control command \"add %s\" on %s\n",
                     argv[i + 1], argv[i + 1], ControlSocketPath().c_str());
        ++i;
      }
      return 0;
    }
    std::fprintf(stderr, "zimo-drvhost: %s\n", s.ToString().c_str());
    return 1;
  }
  int failures = 0;
  {
    DeviceServer devices(host.kernel());
    for (const CardConfig& config : cards) {
      // A card with a legacy port bypasses AddCard and goes only to LegacyCards; its plug failure
      // is counted but prints nothing.
      if (config.legacy_port != 0) {
        if (!legacy.Plug(config)) ++failures;
        continue;
      }
      int card = -1;
      const zimo::kernel::NTSTATUS status = host.AddCard(config, &card);
      // A card that fails to start is reported with its words and status, and the host still goes
      // on serving the other cards.
      if (!zimo::kernel::NtSuccess(status)) {
        ++failures;
        std::fprintf(stderr, "zimo-drvhost: card \"%s\" did not start: status 0x%08X\n",
                     FormatCardConfig(config).c_str(), static_cast<uint32_t>(status));
      }
    }
    // g_control is set before the handlers go in, so a signal that arrives as soon as they are
    // installed already stops the server.
    g_control = &control;
    std::signal(SIGTERM, &OnSignal);
    std::signal(SIGINT, &OnSignal);
    // With SIGPIPE ignored, writing to a peer that has hung up gives an error on that write
    // instead of ending the host.
    std::signal(SIGPIPE, SIG_IGN);
    // Served only now, with every card in (in the order given), as cards sit
    // in a machine before its drivers load: a program that opens a device at
    // once finds its card there, not an empty bus or a card that appears
    // halfway through its probe. The stop signals are already taken.
    devices.Start();
    std::fprintf(stderr, "zimo-drvhost: serving %zu card(s)\n", host.Cards().size());
    // Blocks until "quit" or a stop signal; device sockets are served on their own threads
    // meanwhile.
    control.Run();
    // Cleared before the device server is destroyed at the end of this block, so a signal during
    // teardown calls no Stop.
    g_control = nullptr;
  }  // the device sockets close (and their handles) before the cards go
  (void)failures;
  return 0;
}
