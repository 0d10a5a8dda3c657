// ZimoServer's application: its start-up in the order of its steps, the
// run (serving calls until the last client has been gone for the quiet
// time, or a termination signal), and its shutdown.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "automation/local_server.h"
#include "automation/server_lifetime.h"
#include "core/card_closes.h"
#include "core/card_opens.h"
#include "core/card_threads.h"
#include "core/command_line.h"
#include "core/object_releases.h"
#include "core/shared_table_creation.h"
#include "core/usb_watchdog.h"
#include "platform/file_mapping.h"
#include "platform/named_mutex.h"

namespace zimo::server {

inline constexpr char kInstanceMutexName[] = "ZimoServer Mutex";
inline constexpr char kSocketName[] = "ZimoServer";
// How long a card-open pass waits for its cards' opens (a serial card's
// open takes about a second; one that does not answer waits out its
// time-outs first).
inline constexpr std::chrono::milliseconds kCardOpenWait{10000};
// How long the shutdown waits for each card's closes (the server's own, and
// those of its clients' objects still running) to get the card's lock
// (another process may hold it and never let go): as long as the library
// waits for a ring's lock. A card whose lock is not free by then is left to
// the end of the process.
inline constexpr std::chrono::milliseconds kCardCloseWait{5000};

// The process's exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // start-up or registration failed

class ServerApp {
 public:
  ServerApp();
  ~ServerApp();

  // The whole program: returns the exit code.
  int Main(int argc, const char* const* argv);

  // A class the server serves besides its own (the NC object lives in the
  // NC layer, above the core): registered with the others at start.
  using ClassMaker = std::function<std::shared_ptr<automation::Dispatch>(
      automation::ServerLifetime*, ObjectReleases*)>;
  void AddClass(const automation::Guid& clsid, const char* name, ClassMaker make);

 private:
  int Register(Switch how);
  bool InitInstance(Switch how);
  int ExitInstance();
  void RegisterClassObjects();
  // Opens every configured card for the server itself (a card it held is
  // opened again, then its older reference dropped, so that it never
  // closes under its users); a card that does not open stays unmarked,
  // one newly opened gets its DPR settings (and mirror). Run at start and
  // by the USB watchdog, one pass at a time. Each open runs on a thread of
  // its own; all start together and the pass waits for them at most
  // kCardOpenWait in all: a card still opening then is left out, and taken
  // up when its open ends (TakeLateOpens).
  void ReopenCards();
  // The outcome of the server's own open of a card it held (`held`) or not.
  void SettleCard(int device, bool opened, bool held);
  // Takes up the opens that ended after their pass had gone on.
  void TakeLateOpens();
  // A removed USB card: closed for every user, no longer the server's.
  void CloseRemovedCard(int device);
  // Each card's bridge and mirror stopped, then the card closed when the
  // server opened it; its close, with those the clients' objects left
  // running, waits at most kCardCloseWait for the card's lock. False when
  // a close is still waiting: it goes on on a thread of its own, which the
  // process's end takes with it.
  bool CloseServerCards();

  bool run_flag_ = false;
  bool another_instance_ = false;  // InitInstance met a running server
  std::optional<platform::NamedMutex> instance_;
  // Declared before the server, so that the server (and the objects its
  // connections hold) goes first.
  std::unique_ptr<automation::ServerLifetime> lifetime_;
  automation::LocalServer server_;
  // The objects whose last reference went on another thread, destroyed on
  // this one (made at the start, on the serving thread).
  std::shared_ptr<ObjectReleases> releases_;
  ServerCardState cards_[kServerCards];
  std::mutex reopen_mu_;  // one card-open pass at a time
  CardOpens opens_;
  // The cards' closes: the server's own at its end, and those of the
  // clients' objects that go (shared with each device object).
  std::shared_ptr<CardCloses> closes_ = std::make_shared<CardCloses>();
  std::jthread late_opens_;  // runs TakeLateOpens as opens end
  CardThreads card_threads_{cards_};
  std::unique_ptr<UsbWatchdog> watchdog_;
  std::optional<platform::FileMapping> table_;
  struct ExtraClass {
    automation::Guid clsid;
    const char* name;
    ClassMaker make;
  };
  std::vector<ExtraClass> extra_classes_;
};

}  // namespace zimo::server
