// zimoserver: single owner of a machine's cards, serving any number of
// client programs concurrently.
#include <cstdio>
#include <cstring>

#include "core/server_app.h"
#include "core/server_ids.h"
#include "nc/automation/nc_events.h"
#include "nc/automation/zimo_nc_object.h"

namespace {

// Printed only for a lone -h or --help. ServerApp parses the switches the text lists.
constexpr char kHelp[] =
    "usage: zimoserver [-RegServer | -UnregServer | -Embedding]\n"
    "       zimoserver --help\n"
    "\n"
    "ZimoServer: the one owner of this ZIMO_HOME's cards, serving any number of\n"
    "client programs (through libcorvan32.so) at once. Clients start it by\n"
    "themselves; it ends a few seconds after its last client has gone.\n"
    "\n"
    "Switches (a leading - or /, any case):\n"
    "  -RegServer, -Install        registers the server's classes in this\n"
    "                              ZIMO_HOME (once per home) and ends\n"
    "  -UnregServer, -UnInstall    removes that registration and ends\n"
    "  -Embedding, -Automation     how clients start it\n"
    "  -h, --help                  prints this text and ends\n"
    "Any other word is a normal start.\n"
    "\n"
    "Example (a new home):\n"
    "  export ZIMO_HOME=$HOME/zimo-lab\n"
    "  zimoserver -RegServer\n"
    "\n"
    "Exit status: 0 when the registration changed or the server ended normally\n"
    "(a second instance ends at once with 0: the first one serves); 1 when the\n"
    "registration or the start failed (ZIMO_DEBUG=1 shows why).\n";

}  // namespace

int main(int argc, char** argv) {
  // Only a command line of exactly one word, --help or -h, prints the text here. Any other line,
  // including a help word followed by more words, goes to ServerApp::Main.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  zimo::server::ServerApp app;
  // Runs before the class is added and before Main starts serving, so it is done before any
  // activation can reach the maker below.
  zimo::server::PrepareNcClass();
  // ServerApp calls this maker for each admitted activation, passing the server's lifetime and its
  // release list. The object comes from the release list's Make and is handed out as a Dispatch.
  app.AddClass(zimo::server::kClsidZimoNC, "ZimoNC",
               [](zimo::automation::ServerLifetime* lifetime, zimo::server::ObjectReleases* releases) {
                 return std::shared_ptr<zimo::automation::Dispatch>(
                     releases->Make<zimo::server::ZimoNC>(lifetime));
               });
  // Main handles registration, a second instance, serving and the whole shutdown. When threads
  // were left behind, its exit ends the process with _Exit, so the lines below do not run in that
  // case.
  const int code = app.Main(argc, argv);
  // The NC threads stopped with the server: the event thread goes last.
  zimo::server::NcEventHub::Get().Stop();
  return code;
}
