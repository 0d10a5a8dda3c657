// The NC object's methods: each runs after its row's argument checks
// (nc_method_rows.cc) and calls one operation of the controller.
#include "nc/automation/zimo_nc_object.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <utility>

#include "core/server_ids.h"
#include "core/server_trace.h"
#include "corvan/status_api.h"
#include "automation/serving_wait.h"
#include "nc/automation/errand.h"
#include "nc/automation/mdi_slots.h"
#include "nc/automation/nc_client_lists.h"
#include "nc/automation/nc_events.h"
#include "nc/automation/operator_commands.h"
#include "nc/dryrun/macros.h"
#include "nc/language/variables.h"
#include "nc/runtime/control_actions.h"
#include "nc/runtime/controller.h"
#include "nc/runtime/counters.h"
#include "nc/runtime/nc_data_words.h"
#include "nc/runtime/operator_actions.h"
#include "nc/runtime/panel_words.h"
#include "nc/runtime/plc_messages.h"
#include "nc/translator/offsets.h"
#include "nc/translator/tool_values.h"
#include "nc/translator/tools.h"

namespace zimo::server {

using automation::E_INVALIDARG;
using automation::E_OUTOFMEMORY;
using automation::S_FALSE;
using automation::S_OK;
using nc::NcControl;
namespace panel = nc::panel;
namespace host = nc::host;
namespace ncdata = nc::ncdata;

namespace {

// The longest title kept, and the room a title is read into.
constexpr std::size_t kTitleRoom = 259;
constexpr std::size_t kTextRoom = 260;

NcControl& Ctl(int32_t control) { return NcController(static_cast<unsigned>(control)); }
nc::NcOperatorActions& Act(int32_t control) {
  return NcActions(static_cast<unsigned>(control)).actions();
}
nc::NcPanelWords& Words(int32_t control) { return Act(control).words(); }
nc::NcDataWords& Data(int32_t control) { return Act(control).data(); }
unsigned Cs(int32_t cs) { return static_cast<unsigned>(cs) & 1u; }

// The bound of an open called with `deadline`, asked again whenever it is
// reached (NcControl::OpenBound: it moves on while the card keeps answering).
nc::MovingDeadline OpenBound(NcControl& c, std::chrono::steady_clock::time_point deadline) {
  return [&c, deadline] { return c.OpenBound(deadline); };
}

// What an open at work apart and its client share: whether the client
// stopped waiting for it (the open then closes the controller again, should
// it succeed), and how it ended.
struct OpenApartState {
  std::mutex mu;
  bool abandoned = false;
  bool ended = false;
  bool opened = false;
};

}  // namespace

// A client's open of a controller, from its call to its answer, stepped
// through as one wait on the serving thread (Step, the condition of the
// call's WaitServingThen) so that its client is answered as soon as its own
// work has ended, whatever wait of another call (a muted card's open of the
// other controller) is under way meanwhile. Its steps, under one bound:
// another client's open of the controller still at work apart is waited out
// (past its bound this open is refused: the controller cannot be read
// either); the controller's earlier close is waited out (one still running
// past the bound fails the open); then the controller is opened: with
// another client on it only the device is checked, else its card work runs
// apart (a card that stopped answering kept every client of both
// controllers waiting, a minute and more with the card described to the
// server at its start) until its bound (OpenBound), past which the open is
// refused and goes on apart, closing the controller again should it succeed.
// Until it ends, calls on the controller answer without touching it
// (nc_method_rows.cc).
class ZimoNC::OpenFlow {
 public:
  OpenFlow(ZimoNC& object, int32_t device, int32_t control)
      : object_(object),
        c_(Ctl(control)),
        device_(static_cast<uint32_t>(device)),
        control_(control),
        deadline_(std::chrono::steady_clock::now() + NcControl::kOpenAfterCloseWait),
        wake_(automation::CurrentWakeup()),
        // Work kept waiting by the controller's close is made after this open.
        inHand_(std::in_place, c_) {}

  // True once the open has its answer (hr(), opened()).
  bool Step() {
    // (What is called here answers where it is: the call whose serving loop
    // asks this condition is not this open.)
    automation::NestedWaits here;
    for (;;) {
      switch (stage_) {
        case Stage::kOtherOpen:
          if (!c_.OpenApartUnderWay()) {
            Next(Stage::kEarlierClose);
            continue;
          }
          if (!armed_) {
            c_.WakeWhenOpenApartEnds(wake_);
            if (!Arm(OpenBound(c_, deadline_))) return Refuse();  // nothing wakes it at its bound
          }
          if (std::chrono::steady_clock::now() < c_.OpenBound(deadline_)) return false;
          return Refuse();
        case Stage::kEarlierClose:
          if (!c_.closing()) {
            Next(Stage::kOwn);
            continue;
          }
          if (!armed_) {
            if (!Arm([d = deadline_] { return d; })) {
              // No thread for the bound: the open waits no longer than it used to.
              (void)c_.WaitForClose(NcControl::kCloseWait);
              Next(Stage::kOwn);
              continue;
            }
            c_.WakeWhenCloseEnds(wake_);
            server::ServerTrace(
                "NC: controller %u: an open waits for the controller's earlier close",
                c_.controlIndex());
          }
          if (std::chrono::steady_clock::now() < deadline_) return false;
          // (A close still running fails the open.)
          Next(Stage::kOwn);
          continue;
        case Stage::kOwn:
          // Another client's open waiting for the same close may have begun
          // its card work since: it is waited out first (two would build the
          // controller at once, on two cards when they asked for two).
          if (c_.OpenApartUnderWay()) {
            Next(Stage::kOtherOpen);
            continue;
          }
          return Begin();
        case Stage::kOwnApart:
          if (!apart_->Done()) return false;
          return EndApart(true);
        case Stage::kAnswered:
          return true;
      }
    }
  }

  // The answer, once Step held or the server is told to end first.
  HRESULT Answer(bool served, int32_t* success) {
    if (!served && stage_ == Stage::kOwnApart) (void)EndApart(false);
    inHand_.reset();
    *success = opened_ ? 1 : 0;
    return opened_ ? S_OK : S_FALSE;
  }

 private:
  enum class Stage { kOtherOpen, kEarlierClose, kOwn, kOwnApart, kAnswered };

  void Next(Stage stage) {
    timer_.reset();
    armed_ = false;
    stage_ = stage;
  }
  // Has the serving thread woken at `bound`; false when no thread for it.
  bool Arm(nc::MovingDeadline bound) {
    timer_ = std::make_unique<nc::DeadlineTimer>(std::move(bound), wake_);
    armed_ = true;
    return timer_->running();
  }
  bool Answered(bool opened) {
    opened_ = opened;
    Next(Stage::kAnswered);
    return true;
  }
  // Another client's open, still building the controller past its bound:
  // this one's list cannot be read either.
  bool Refuse() {
    object_.refusedOpen_[control_] =
        "Controller " + std::to_string(control_) + " was not opened: another client's open of "
        "it went " + std::to_string(NcControl::kOpenAfterCloseWait.count()) +
        " ms without an answer of its card (it does not answer, or answers too slowly).";
    return Answered(false);
  }

  bool Begin() {
    NcClientLists& lists = NcClientLists::Get();
    const unsigned control = static_cast<unsigned>(control_);
    // (Another call may have opened it for this client meanwhile.)
    if (lists.Listed(control, &object_)) return Answered(true);
    NcActions(control);  // the hooks before the open
    NcEventHub::Get().Attach(c_);
    // A controller open already only checks the device: another client
    // has it, or its first client's open has ended apart and that client
    // is listed once its answer is given. (Waited for above: a close still
    // running fails the open now.) The card work of a first open runs apart.
    if (lists.Count(control) > 0 || c_.is_open()) {
      return Ended(c_.Open(device_, true, std::chrono::milliseconds(0)));
    }
    state_ = std::make_shared<OpenApartState>();
    c_.BeginOpenApart();
    server::ServerTrace(
        "NC: controller %u: its open on device %u works apart from the serving thread",
        c_.controlIndex(), device_);
    apart_ = nc::ApartWork::Start(
        c_.controlIndex(), "an open",
        [&c = c_, device = device_, state = state_] {
          bool ok = c.Open(device, false, std::chrono::milliseconds(0));
          bool close_again = false;
          {
            std::lock_guard<std::mutex> hold(state->mu);
            close_again = ok && state->abandoned;
            state->ended = true;
            state->opened = ok && !close_again;
          }
          if (close_again) {
            server::ServerTrace(
                "NC: controller %u: its open ended after its client was refused: closed again",
                c.controlIndex());
            (void)c.Close();
            ok = false;
          }
          c.EndOpenApart();
          return ok ? 1 : 0;
        },
        OpenBound(c_, deadline_));
    stage_ = Stage::kOwnApart;
    return false;
  }

  // The open's card work apart has ended, or its bound passed (`served`
  // false: the server is told to end first).
  bool EndApart(bool served) {
    int opened = 0;
    if (apart_->End(served, &opened) == nc::ApartEnd::kEnded) return Ended(opened != 0);
    {
      std::lock_guard<std::mutex> hold(state_->mu);
      // (It may have ended between the wait's end and here.)
      if (state_->ended) return Ended(state_->opened);
      state_->abandoned = true;
    }
    server::ServerTrace(
        "NC: controller %u: its open on device %u went %lld ms without an answer of the card: "
        "refused (it goes on apart and closes the controller again); it was at: %s",
        c_.controlIndex(), device_,
        static_cast<long long>(NcControl::kOpenAfterCloseWait.count()), c_.OpenStep().c_str());
    object_.refusedOpen_[control_] =
        "The card (device " + std::to_string(device_) + ") left the open of controller " +
        std::to_string(control_) + " without an answer for " +
        std::to_string(NcControl::kOpenAfterCloseWait.count()) +
        " ms (it does not answer, or answers too slowly): the open was refused; it goes on "
        "apart and closes the controller again, and what the card left unanswered is "
        "listed once it has ended.";
    return Answered(false);
  }

  // The controller's open has ended: its client is listed if it holds.
  bool Ended(bool opened) {
    // (Closed meanwhile by the calls served while the open worked: the
    // last client of a sharer listed in between left.)
    if (!opened || !c_.is_open()) return Answered(false);
    NcClientLists::Get().Add(static_cast<unsigned>(control_), &object_);
    return Answered(true);
  }

  ZimoNC& object_;
  NcControl& c_;
  const uint32_t device_;
  const int32_t control_;
  const std::chrono::steady_clock::time_point deadline_;
  const automation::Wakeup wake_;
  std::optional<nc::OpenInHand> inHand_;
  Stage stage_ = Stage::kOtherOpen;
  bool armed_ = false;
  std::unique_ptr<nc::DeadlineTimer> timer_;
  std::shared_ptr<OpenApartState> state_;
  std::shared_ptr<nc::ApartWork> apart_;
  bool opened_ = false;
};

namespace {

// The counters and the error list exist once the controller was opened.
nc::NcCounters* Counters(int32_t control) {
  nc::NcMonitorParts* parts = Ctl(control).parts();
  return parts != nullptr ? &parts->counters() : nullptr;
}
nc::NcErrorList* Errors(int32_t control) {
  nc::NcMonitorParts* parts = Ctl(control).parts();
  return parts != nullptr ? &parts->errors() : nullptr;
}

// The settings store of the controller, or before its first open one over
// the same keys (device 0).
template <typename F>
auto WithStore(int32_t control, F&& f) {
  NcControl& c = Ctl(control);
  if (c.parts() != nullptr) return f(c.store());
  nc::NcSettings store(0, control);
  return f(store);
}

// The controller's tables; before its first open (when it has none yet) an
// empty set of the same shape, so getters read zeros and nothing crashes.
nc::NcControlTables& Tables(int32_t control) {
  NcControl& c = Ctl(control);
  if (c.translator().tables != nullptr) return *c.translator().tables;
  struct Empty {
    nc::NcToolTable tools;
    std::array<nc::CoordSysOffsets, 2> offsets{};
    nc::NcControlTables tables;
  };
  static Empty empty[2];
  Empty& e = empty[control & 1];
  e.tables.card = &c.card();
  e.tables.axes = &c.axes();
  e.tables.tools = &e.tools;
  e.tables.offsets = &e.offsets;
  e.tables.codes = &c.codes();
  return e.tables;
}
// The work of a call that answers S_OK whatever the work did, as work with
// a result.
std::function<int()> Answering(std::function<void()> work) {
  return [work = std::move(work)] {
    work();
    return 1;
  };
}
// Such work after the controller's errands (nc::AfterErrands). `work` owns
// what it uses.
// The call answers S_OK once the work is made (at once when it is made
// here); a client's call over a connection leaves its reply for later
// meanwhile (nc::AfterErrandsThen).
HRESULT AfterErrandsDo(NcControl& c, const char* what, std::function<void()> work) {
  return nc::AfterErrandsThen(c, what, Answering(std::move(work)), [](bool, int) { return S_OK; });
}
// An operator's setting given while a client's cycle start works apart (or
// what was given after it waits): made after them, in the order asked (a
// mode change or a switch must not reach the card before the start), the
// caller serving meanwhile; else at once. `work` owns what it uses.
HRESULT AfterStartDo(int32_t control, std::function<void()> work) {
  return nc::InStartOrderThen(Ctl(control), "an operator's setting given during a cycle start",
                              Answering(std::move(work)), [](bool, int) { return S_OK; });
}
// A change of the tool records made under the coordinate system's buffer
// lock: the parser translates with them under it. While a client's load may
// hold that lock the change waits for it apart from the serving thread
// (AfterErrands); the operator is asked before, on the serving thread.
nc::NcToolRecordsChange UnderBufferLock(int32_t control, int32_t cs) {
  return [control, cs](const std::function<void()>& change) {
    // (Called inside the change's own steps, which need it made here: it
    // waits where it is, serving.)
    int done = 0;
    (void)nc::AfterErrands(Ctl(control), "a change of the tool records",
                           Answering([control, cs, change] {
                             nc::NcHold buffer(Ctl(control).locks().buffer(Cs(cs)));
                             change();
                           }),
                           &done);
  };
}
// The operations that ask the operator or read the card need a card.
bool HasCard(int32_t control) { return Ctl(control).translator().tables != nullptr; }

// The axis at displayOrder[cs][motor], null when there is none.
nc::NcAxis* DisplayedAxis(int32_t control, int32_t cs, int32_t motor) {
  NcControl& c = Ctl(control);
  const int index = c.cs(Cs(cs)).displayOrder[static_cast<std::size_t>(motor)];
  if (index < 0 || index >= static_cast<int>(c.axes().axes.size())) return nullptr;
  return &c.axes().axes[static_cast<std::size_t>(index)];
}

int32_t Bit(bool b) { return b ? 1 : 0; }

void Split(const nc::NcDuration& d, int32_t* days, int32_t* hours, int32_t* minutes,
           int32_t* seconds) {
  if (days != nullptr) *days = static_cast<int32_t>(d.days);
  *hours = static_cast<int32_t>(d.hours);
  *minutes = static_cast<int32_t>(d.minutes);
  *seconds = static_cast<int32_t>(d.seconds);
}

// The group code as stored: 16 bits, sign-extended (G0.5 is stored -5).
int32_t StoredCode(int32_t control, int32_t cs, int32_t group) {
  if (group < 0 || group >= static_cast<int32_t>(ncdata::kGroups)) return 0;
  return static_cast<int16_t>(
      Data(control).GetActiveGCodeValue(Cs(cs), static_cast<unsigned>(group)));
}

// A stored code as a number: the minor is the thousands (one or two digits,
// so 1092 is 92.1 and 10060 is 60.10), a code below 0 the fraction of G0.
double CodeNumber(int32_t n) {
  if (n < 0) {
    const int32_t minor = -n;
    return minor < 10 ? minor / 10.0 : minor / 100.0;
  }
  if (n <= 999) return n;
  const int32_t minor = n / 1000;
  return (n % 1000) + (minor < 10 ? minor / 10.0 : minor / 100.0);
}

std::string CodeText(int32_t n) {
  char text[32];
  if (n < 0) {
    std::snprintf(text, sizeof text, "G00.%d", -n);
  } else if (n <= 999) {
    std::snprintf(text, sizeof text, "G%02d", n);
  } else {
    std::snprintf(text, sizeof text, "G%02d.%d", n % 1000, n / 1000);
  }
  return text;
}

// A program line as the controller copies it into `room` characters; false
// when missing or too long, or when the program lock could not be had
// while an errand holds it (as with no program).
bool ProgramLineText(NcControl& c, unsigned cs, int32_t line, std::size_t room, std::string* out) {
  nc::NcServingHold buffer(c, cs);
  if (buffer.gave_up()) return false;
  const nc::NcProgramBuffer* p = c.cs(cs).currentProgram;
  if (p == nullptr || line < 0 || static_cast<uint32_t>(line) >= p->line_count) return false;
  std::string text(room, '\0');
  if (!nc::CopyLine(*p, static_cast<uint32_t>(line), text.data(), room)) return false;
  out->assign(text.c_str());
  return true;
}

const nc::NcProgramBuffer* Outermost(const nc::NcProgramBuffer* p) {
  while (p != nullptr && p->caller != nullptr) p = p->caller;
  return p;
}

}  // namespace

NcControl& NcController(unsigned control) { return nc::NcControllers(control & 1u); }

nc::NcControlActions& NcActions(unsigned control) {
  return nc::ControlActions(NcController(control));
}

void PrepareNcClass() {
  NcEventHub::Get().SetClientCounter(
      [](unsigned control) { return NcClientLists::Get().Count(control); });
}

ZimoNC::ZimoNC(automation::ServerLifetime* lifetime)
    : lock_(lifetime), events_(kIid_IZimoNCEvents) {}

ZimoNC::~ZimoNC() {
  NcEventHub::Get().RemoveAll(this);
  // An object released without Close leaves the lists like a Close.
  for (unsigned control = 0; control < 2; ++control) {
    bool emptied = false;
    if (NcClientLists::Get().Remove(control, this, &emptied) && emptied) {
      NcController(control).Close();
    }
  }
}

HRESULT ZimoNC::Advise(const automation::Guid& iid, std::shared_ptr<automation::Dispatch> sink,
                       uint32_t* cookie) {
  HRESULT hr = Dispatch::Advise(iid, sink, cookie);
  if (hr == S_OK) NcEventHub::Get().Add(this, std::move(sink), *cookie);
  return hr;
}

HRESULT ZimoNC::Unadvise(const automation::Guid& iid, uint32_t cookie) {
  HRESULT hr = Dispatch::Unadvise(iid, cookie);
  if (hr == S_OK) NcEventHub::Get().Remove(this, cookie);
  return hr;
}

automation::ConnectionPoint* ZimoNC::FindConnectionPoint(const automation::Guid& iid) {
  return iid == kIid_IZimoNCEvents ? &events_ : nullptr;
}

// --- Open and close ---

HRESULT ZimoNC::Open(int32_t device, int32_t control, int32_t* success) {
  *success = 0;
  if (control < 0 || control > 1 || device < 0 || device > 7) return E_INVALIDARG;
  if (NcClientLists::Get().Listed(static_cast<unsigned>(control), this)) {
    *success = 1;
    return S_OK;
  }
  refusedOpen_[control].clear();
  // (The object outlives the flow: a client's call keeps it until answered.)
  const auto flow = std::make_shared<OpenFlow>(*this, device, control);
  return automation::WaitServingThen([flow] { return flow->Step(); },
                                     [flow, success](bool served) {
                                       return flow->Answer(served, success);
                                     });
}

HRESULT ZimoNC::Close(int32_t control) {
  bool emptied = false;
  if (NcClientLists::Get().Remove(static_cast<unsigned>(control), this, &emptied) && emptied) {
    // Closed either way; a card that did not answer the close is reported
    // (the controller's error list says which exchange).
    if (!Ctl(control).Close()) return S_FALSE;
  }
  return S_OK;
}

HRESULT ZimoNC::OpenFile(int32_t control, int32_t cs, const Bstr& path) {
  NcControl& c = Ctl(control);
  // Loading keeps the path in the settings, which exist once opened.
  if (c.parts() == nullptr) return S_FALSE;
  // The load works with the card: apart from the serving thread, its
  // client answered once it has ended.
  const unsigned system = Cs(cs);
  return nc::RunErrandThen(
      c, "a load",
      [&c, system, file = path.ToAnsi()] {
        // A controller closed before or while the load worked keeps
        // nothing of it: the load failed.
        const bool loaded = c.is_open() && c.LoadProgram(system, file);
        return loaded && c.is_open() ? 1 : 0;
      },
      [](const nc::ErrandEnd& end) { return end.ended && end.result != 0 ? S_OK : S_FALSE; });
}

HRESULT ZimoNC::CloseFile(int32_t control, int32_t cs) {
  NcControl& c = Ctl(control);
  const unsigned k = Cs(cs);
  return AfterErrandsDo(c, "a program's closing", [&c, k] { c.CloseMainProgram(k); });
}

HRESULT ZimoNC::get_Title(int32_t control, Bstr* value) {
  std::string title = Ctl(control).settings().title;
  if (title.size() > kTitleRoom - 1) title.resize(kTitleRoom - 1);
  *value = Bstr::FromAnsi(title);
  return S_OK;
}

HRESULT ZimoNC::put_Title(int32_t control, const Bstr& value) {
  std::string title = value.ToAnsi();
  if (title.size() > kTitleRoom) title.resize(kTitleRoom);
  Ctl(control).settings().title = title;
  return S_OK;
}

HRESULT ZimoNC::get_DeviceNumber(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Ctl(control).deviceNumber());
  return S_OK;
}

// --- Modes and panel selections ---

HRESULT ZimoNC::SetMode(int32_t control, int32_t mode) {
  return AfterStartDo(control,
                      [control, mode] { Act(control).SetMode(static_cast<uint32_t>(mode)); });
}
HRESULT ZimoNC::GetMode(int32_t control, int32_t* mode) {
  *mode = static_cast<int32_t>(Words(control).GetMode());
  return S_OK;
}
HRESULT ZimoNC::get_CoordSystem(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kCoordSystem));
  return S_OK;
}
HRESULT ZimoNC::put_CoordSystem(int32_t control, int32_t value) {
  if (value < 0 || static_cast<uint32_t>(value) >= Ctl(control).numCoordSys()) return S_FALSE;
  return AfterStartDo(
      control, [control, value] { Act(control).SetCoordSystem(static_cast<uint32_t>(value)); });
}
HRESULT ZimoNC::get_NumCoordSystems(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Ctl(control).numCoordSys());
  return S_OK;
}
HRESULT ZimoNC::get_SingleBlock(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kSingleBlock));
  return S_OK;
}
HRESULT ZimoNC::put_SingleBlock(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] { Act(control).SetSingleBlock(value != 0); });
}
HRESULT ZimoNC::get_BlockDelete(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kBlockDelete));
  return S_OK;
}
HRESULT ZimoNC::put_BlockDelete(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] { Act(control).SetBlockDelete(value != 0); });
}
HRESULT ZimoNC::get_OptionalStop(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kOptionalStop));
  return S_OK;
}
HRESULT ZimoNC::put_OptionalStop(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] { Act(control).SetOptionalStop(value != 0); });
}
HRESULT ZimoNC::get_MachineLock(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kMachineLock));
  return S_OK;
}
HRESULT ZimoNC::put_MachineLock(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] { Act(control).SetMachineLock(value != 0); });
}
HRESULT ZimoNC::get_DryRun(int32_t control, int32_t, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kDryRun));
  return S_OK;
}
HRESULT ZimoNC::put_DryRun(int32_t control, int32_t cs, int32_t value) {
  return AfterStartDo(control,
                      [control, cs, value] { Act(control).SetDryRun(Cs(cs), value != 0); });
}
HRESULT ZimoNC::get_MachineType(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kMachineType));
  return S_OK;
}
HRESULT ZimoNC::get_JogSelect(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kJogSelect));
  return S_OK;
}
HRESULT ZimoNC::put_JogSelect(int32_t control, int32_t value) {
  return AfterStartDo(
      control, [control, value] { Act(control).SetJogSelect(static_cast<uint32_t>(value)); });
}
HRESULT ZimoNC::get_SpeedSelect(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kSpeedSelect));
  return S_OK;
}
HRESULT ZimoNC::put_SpeedSelect(int32_t control, int32_t value) {
  return AfterStartDo(
      control, [control, value] { Act(control).SetSpeedSelect(static_cast<uint32_t>(value)); });
}
HRESULT ZimoNC::get_DistanceSelect(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kDistanceSelect));
  return S_OK;
}
HRESULT ZimoNC::put_DistanceSelect(int32_t control, int32_t value) {
  return AfterStartDo(
      control, [control, value] { Act(control).SetDistanceSelect(static_cast<uint32_t>(value)); });
}
HRESULT ZimoNC::get_AxisSelect(int32_t control, int32_t, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kAxisSelect));
  return S_OK;
}
HRESULT ZimoNC::put_AxisSelect(int32_t control, int32_t cs, int32_t value) {
  return AfterStartDo(control, [control, cs, value] {
    Act(control).SetAxisSelect(Cs(cs), static_cast<uint32_t>(value));
  });
}
HRESULT ZimoNC::get_SpindleSelect(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kSpindleSelect));
  return S_OK;
}
HRESULT ZimoNC::put_SpindleSelect(int32_t control, int32_t value) {
  return AfterStartDo(
      control, [control, value] { Act(control).SetSpindleSelect(static_cast<uint32_t>(value)); });
}
HRESULT ZimoNC::get_CoolantSelect(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kCoolant));
  return S_OK;
}
HRESULT ZimoNC::put_CoolantSelect(int32_t control, int32_t value) {
  return AfterStartDo(
      control, [control, value] { Act(control).SetCoolantSelect(static_cast<uint32_t>(value)); });
}
HRESULT ZimoNC::get_TimebaseMode(int32_t control, int32_t, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kTimebaseMode));
  return S_OK;
}
HRESULT ZimoNC::put_TimebaseMode(int32_t control, int32_t, int32_t value) {
  return AfterStartDo(
      control, [control, value] { Words(control).SetTimebaseMode(static_cast<uint32_t>(value)); });
}
HRESULT ZimoNC::get_CurrentErrorLevel(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kErrorLevel));
  return S_OK;
}
HRESULT ZimoNC::put_CurrentErrorLevel(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] {
    Words(control).SetCurrentErrorLevel(static_cast<uint32_t>(value));
  });
}

// Codes above 10 name no axis: S_FALSE, the character untouched.
HRESULT ZimoNC::GetSelectedAxisChar(int32_t control, int16_t* letter) {
  static constexpr char kLetters[] = "-XYZABCUVW+";
  const uint32_t code = Words(control).Panel(panel::kAxisSelect);
  if (code > 10) return S_FALSE;
  *letter = kLetters[code];
  return S_OK;
}

HRESULT ZimoNC::GetAxisEnabled(int32_t control, int32_t cs, uint8_t letter) {
  NcControl& c = Ctl(control);
  return nc::FindAxisByLetter(c.axes(), Cs(cs), static_cast<char>(letter)) != nullptr ? S_OK
                                                                                      : S_FALSE;
}

// --- Settings ---

HRESULT ZimoNC::GetRegistryBool(int32_t control, const Bstr& section, const Bstr& name,
                                int32_t def, int32_t* value) {
  bool b = false;
  WithStore(control, [&](nc::NcSettings& s) {
    return s.GetBool(section.ToAnsi(), name.ToAnsi(), &b, def != 0);
  });
  *value = Bit(b);
  return S_OK;
}
HRESULT ZimoNC::SetRegistryBool(int32_t control, const Bstr& section, const Bstr& name,
                                int32_t value) {
  WithStore(control, [&](nc::NcSettings& s) {
    return s.SetLong(section.ToAnsi(), name.ToAnsi(), value != 0 ? 1u : 0u);
  });
  return S_OK;
}
HRESULT ZimoNC::GetRegistryLong(int32_t control, const Bstr& section, const Bstr& name,
                                int32_t def, int32_t* value) {
  uint32_t v = 0;
  WithStore(control, [&](nc::NcSettings& s) {
    return s.GetLong(section.ToAnsi(), name.ToAnsi(), &v, static_cast<uint32_t>(def));
  });
  *value = static_cast<int32_t>(v);
  return S_OK;
}
HRESULT ZimoNC::SetRegistryLong(int32_t control, const Bstr& section, const Bstr& name,
                                int32_t value) {
  WithStore(control, [&](nc::NcSettings& s) {
    return s.SetLong(section.ToAnsi(), name.ToAnsi(), static_cast<uint32_t>(value));
  });
  return S_OK;
}
HRESULT ZimoNC::GetRegistryString(int32_t control, const Bstr& section, const Bstr& name,
                                  const Bstr& def, Bstr* value) {
  std::string text;
  WithStore(control, [&](nc::NcSettings& s) {
    return s.GetText(section.ToAnsi(), name.ToAnsi(), &text, kTextRoom, def.ToAnsi());
  });
  *value = Bstr::FromAnsi(text);
  return S_OK;
}
HRESULT ZimoNC::SetRegistryString(int32_t control, const Bstr& section, const Bstr& name,
                                  const Bstr& value) {
  const int r = WithStore(control, [&](nc::NcSettings& s) {
    return s.SetText(section.ToAnsi(), name.ToAnsi(), value.ToAnsi());
  });
  return r == 0 ? S_OK : S_FALSE;
}
HRESULT ZimoNC::GetRegistryDouble(int32_t control, const Bstr& section, const Bstr& name,
                                  double def, double* value) {
  double v = def;
  const int r = WithStore(control, [&](nc::NcSettings& s) {
    return s.GetDouble(section.ToAnsi(), name.ToAnsi(), &v, def);
  });
  *value = v;
  // A missing value is no failure: the default stands.
  return r == 0 || r == 2 ? S_OK : S_FALSE;
}
HRESULT ZimoNC::SetRegistryDouble(int32_t control, const Bstr& section, const Bstr& name,
                                  double value) {
  const int r = WithStore(control, [&](nc::NcSettings& s) {
    return s.SetDouble(section.ToAnsi(), name.ToAnsi(), value);
  });
  return r == 0 ? S_OK : S_FALSE;
}

// --- Programs ---

HRESULT ZimoNC::get_ProgramLoaded(int32_t control, int32_t cs, int32_t* value) {
  *value = Bit(Ctl(control).HasProgram(Cs(cs)));
  return S_OK;
}

// The program queries answer for the program the card executes (the one
// whose id the card reports, searched down the call chain of the buffer the
// panel's mode selects), not for where the parser reads ahead. While a
// client's load or rewind of the controller works apart (an errand) and
// keeps the program lock past kServingProgramWait, they answer
// as with no program rather than hold the serving thread (NcServingHold).
HRESULT ZimoNC::GetProgramName(int32_t control, int32_t cs, int32_t main, Bstr* value) {
  NcControl& c = Ctl(control);
  const unsigned k = Cs(cs);
  nc::NcServingHold buffer(c, k);
  nc::NcProgramBuffer* p = nullptr;
  std::string name;
  if (buffer.gave_up() || !c.ExecutingProgram(k, &p) || p == nullptr) {
    name = main != 0 ? "NO BUFFER" : "";
  } else {
    while (main != 0 && p->caller != nullptr) p = p->caller;
    if (p == c.cs(k).mdiProgram.get()) {
      name = "MDI";
    } else if (p == c.cs(k).mainProgram.get()) {
      name = p->parts.name + p->parts.ext;
    } else {
      name = "NO BUFFER***";
    }
  }
  if (name.size() > kTitleRoom - 1) name.resize(kTitleRoom - 1);
  *value = Bstr::FromAnsi(name);
  return S_OK;
}

HRESULT ZimoNC::GetProgramPath(int32_t control, int32_t cs, int32_t main, Bstr* value) {
  NcControl& c = Ctl(control);
  nc::NcServingHold buffer(c, Cs(cs));
  const nc::NcProgramBuffer* p = buffer.gave_up() ? nullptr : c.cs(Cs(cs)).currentProgram;
  if (main != 0) p = Outermost(p);
  *value = Bstr::FromAnsi(p != nullptr ? p->path : std::string("NO BUFFER"));
  return S_OK;
}

HRESULT ZimoNC::GetProgramStatus(int32_t control, int32_t cs, int32_t* id, int32_t* lines,
                                 int32_t* line, int32_t* parse_line, int32_t* repeat,
                                 int32_t* count) {
  NcControl& c = Ctl(control);
  const unsigned k = Cs(cs);
  const uint32_t card_line = c.parts() != nullptr ? c.CardProgramLine(k) : 0;
  nc::NcServingHold buffer(c, k);
  nc::NcProgramBuffer* p = nullptr;
  if (buffer.gave_up() || !c.ExecutingProgram(k, &p) || p == nullptr) return S_FALSE;
  *id = static_cast<int32_t>(p->program_id);
  *lines = static_cast<int32_t>(p->line_count);
  *line = static_cast<int32_t>(card_line);
  *parse_line = static_cast<int32_t>(p->parse_line);
  *repeat = static_cast<int32_t>(p->repeat_total);
  // The pass under way, counted from 1.
  *count = static_cast<int32_t>(p->pass_count + 1);
  return S_OK;
}

HRESULT ZimoNC::GetProgramNumber(int32_t control, int32_t cs, int32_t* value) {
  NcControl& c = Ctl(control);
  const unsigned k = Cs(cs);
  nc::NcServingHold buffer(c, k);
  nc::NcProgramBuffer* p = nullptr;
  // The label (O, or the first N) of the executing program's record; -1
  // when none was seen.
  *value = -1;
  if (!buffer.gave_up() && c.ExecutingProgram(k, &p) && p != nullptr && p->block.label_seen != 0) {
    *value = static_cast<int32_t>(p->block.addr_value[nc::kSlotO]);
  }
  return S_OK;
}

HRESULT ZimoNC::GetCurrentLabel(int32_t control, int32_t cs, int32_t* value) {
  *value = static_cast<int32_t>(Data(control).CopyDword(ncdata::Label(Cs(cs))));
  return S_OK;
}

HRESULT ZimoNC::ReadMdiBuffer(int32_t control, int32_t cs, int32_t* window, int32_t id) {
  // ShowTextBuffer takes the lock again (at once, this thread holding it).
  nc::NcServingHold buffer(Ctl(control), Cs(cs));
  std::string text;
  if (!buffer.gave_up()) text = Ctl(control).ShowTextBuffer(Cs(cs), true);
  MdiTextSlots::Get().Put(*window, id, std::move(text));
  return S_OK;
}

HRESULT ZimoNC::LoadMdiBuffer(int32_t control, int32_t cs, int32_t* window, int32_t id,
                              int32_t repeat) {
  std::string text = MdiTextSlots::Get().Take(*window, id).value_or(std::string());
  // The text and the rewind after it, with the card: apart from the serving
  // thread, as a program text's is.
  NcControl& c = Ctl(control);
  const unsigned k = Cs(cs);
  const uint32_t times = repeat < 1 ? 1u : static_cast<uint32_t>(repeat);
  return nc::RunErrandThen(
      c, "an MDI text's load and rewind",
      [&c, k, times, text = std::move(text)] {
        c.LoadTextBuffer(k, text, times);
        return 1;
      },
      [](const nc::ErrandEnd&) { return S_OK; });
}

HRESULT ZimoNC::ClearTextBuffer(int32_t control, int32_t cs) {
  NcControl& c = Ctl(control);
  const unsigned k = Cs(cs);
  return AfterErrandsDo(c, "a program text's clearing", [&c, k] { c.ClearTextBuffer(k); });
}

HRESULT ZimoNC::GetProgramLines(int32_t control, int32_t cs, int32_t start, int32_t count,
                                Bstr* text) {
  std::string all;
  std::string line;
  // One hold over the lines: a load holding the program past the bound
  // gives no text at all, never a run of lines cut short.
  nc::NcServingHold buffer(Ctl(control), Cs(cs));
  for (int32_t i = 0; i < count && !buffer.gave_up(); ++i) {
    if (!ProgramLineText(Ctl(control), Cs(cs), start + i, 256, &line)) break;
    all += line;
  }
  *text = Bstr::FromAnsi(all);
  return S_OK;
}

HRESULT ZimoNC::GetProgramLine(int32_t control, int32_t cs, int32_t line, Bstr* text) {
  std::string out;
  const bool found = ProgramLineText(Ctl(control), Cs(cs), line, 255, &out);
  *text = Bstr::FromAnsi(found ? out : std::string());
  return found ? S_OK : S_FALSE;
}

// A search asks its client a question, so it stays on the serving thread:
// it waits there, serving, for a cycle start given before it.
HRESULT ZimoNC::SearchText(int32_t control, int32_t cs, const Bstr& text, int32_t match_case) {
  return nc::WaitOutStartOrderThen(
      Ctl(control), [control, cs, t = text.ToAnsi(), match_case](bool served) {
        if (!served) return S_FALSE;
        return Ctl(control).SearchText(Cs(cs), t, match_case != 0, true) ? S_OK : S_FALSE;
      });
}

HRESULT ZimoNC::SearchTextNext(int32_t control, int32_t cs, const Bstr& text,
                               int32_t match_case) {
  return nc::WaitOutStartOrderThen(
      Ctl(control), [control, cs, t = text.ToAnsi(), match_case](bool served) {
        if (!served) return S_FALSE;
        return Ctl(control).SearchText(Cs(cs), t, match_case != 0, false) ? S_OK : S_FALSE;
      });
}

HRESULT ZimoNC::GetBufferText(int32_t control, int32_t cs, int32_t mdi, Bstr* text) {
  NcControl& c = Ctl(control);
  nc::NcServingHold buffer(c, Cs(cs));
  if (buffer.gave_up()) return S_OK;
  const nc::NcCoordSysState& s = c.cs(Cs(cs));
  const nc::NcProgramBuffer* p = mdi != 0 ? s.mdiProgram.get() : s.mainProgram.get();
  if (p == nullptr || p->text.empty()) return S_OK;
  *text = Bstr::FromAnsi(std::string(p->text.c_str()));
  return S_OK;
}

HRESULT ZimoNC::SetBufferText(int32_t control, int32_t cs, int32_t repeat, int32_t mdi,
                              const Bstr& text) {
  NcControl& c = Ctl(control);
  const unsigned k = Cs(cs);
  const std::string t = text.ToAnsi();
  // The new text and the rewind that follows it work under the program
  // lock, and the rewind with the card: apart from the serving thread, as a
  // load does.
  return nc::RunErrandThen(
      c, "a program text's rewind",
      [&c, k, mdi, repeat, t] {
        nc::NcHold buffer(c.locks().buffer(k));
        nc::NcCoordSysState& s = c.cs(k);
        nc::NcProgramBuffer* p = mdi != 0 ? s.mdiProgram.get() : s.mainProgram.get();
        if (p != nullptr && !t.empty()) {
          p->text = t;
          if (t.size() > 1 && !(t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0)) {
            p->text += "\r\n";
          }
          p->repeat_total = repeat < 1 ? 1u : static_cast<uint32_t>(repeat);
          nc::BuildLineIndex(*p);
        }
        c.AbortProgram(k, true);
        return 1;
      },
      [](const nc::ErrandEnd&) { return S_OK; });
}

HRESULT ZimoNC::SearchLine(int32_t control, int32_t cs, int32_t line) {
  if (line < 0) return S_FALSE;
  return nc::WaitOutStartOrderThen(Ctl(control), [control, cs, line](bool served) {
    if (!served) return S_FALSE;
    return Ctl(control).SearchLine(Cs(cs), static_cast<uint32_t>(line), true) ? S_OK : S_FALSE;
  });
}

// --- Card state ---

HRESULT ZimoNC::get_Semaphore(int32_t control, int32_t cs, int32_t* value) {
  *value = Data(control).CopyWord(ncdata::Semaphore(Cs(cs)));
  return S_OK;
}
// What a client's semaphore should set is not known; it changes nothing.
HRESULT ZimoNC::put_Semaphore(int32_t, int32_t, int32_t) { return S_OK; }

HRESULT ZimoNC::GetJogStep(int32_t control, int32_t, double* value) {
  *value = Ctl(control).dpr().Shared<float>(ncdata::kJogIncrement);
  return S_OK;
}
HRESULT ZimoNC::GetHandleStep(int32_t control, int32_t, double* value) {
  *value = Ctl(control).dpr().Shared<float>(ncdata::kHandwheelStep);
  return S_OK;
}
HRESULT ZimoNC::SetOrigin(int32_t control, int32_t cs, int32_t all, int32_t address,
                          int32_t clear, double value, int32_t metric) {
  return AfterStartDo(control, [control, cs, all, address, clear, value, metric] {
    Act(control).SetOrigin(Cs(cs), all != 0, address, clear != 0, value, metric != 0);
  });
}
HRESULT ZimoNC::ZeroShift(int32_t control, int32_t cs, int32_t all, int32_t address,
                          int32_t clear, double value, int32_t metric) {
  return AfterStartDo(control, [control, cs, all, address, clear, value, metric] {
    Act(control).ZeroShift(Cs(cs), all != 0, address, clear != 0, value, metric != 0);
  });
}
HRESULT ZimoNC::GetVectorVelocity(int32_t control, int32_t cs, double* value) {
  NcControl& c = Ctl(control);
  nc::NcLibraryWords words(c.deviceNumber(), c.card());
  *value = nc::GetVectorVelocity(words, c.axes(), Cs(cs), Words(control).GetMetricInputSwitch());
  return S_OK;
}
HRESULT ZimoNC::GetCurrentGValue(int32_t control, int32_t cs, int32_t group, int32_t* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = StoredCode(control, cs, group);
  return S_OK;
}
HRESULT ZimoNC::GetInposition(int32_t control, int32_t cs, int32_t* value) {
  *value = ZimoDPRSysInposition(Ctl(control).deviceNumber(), Cs(cs));
  return S_OK;
}
HRESULT ZimoNC::get_BufferMode(int32_t control, int32_t cs, int32_t* value) {
  *value = static_cast<int32_t>(Ctl(control).cs(Cs(cs)).fill.mode());
  return S_OK;
}
HRESULT ZimoNC::put_BufferMode(int32_t control, int32_t cs, int32_t value) {
  // (A reset of the ring asked now would make a start given before refuse
  // itself: it waits for that start.)
  return AfterStartDo(control, [control, cs, value] { Ctl(control).SetBufferMode(Cs(cs), value); });
}
HRESULT ZimoNC::GetProgramMode(int32_t control, int32_t cs, int32_t* value) {
  *value = ZimoDPRGetProgramMode(Ctl(control).deviceNumber(), Cs(cs));
  return S_OK;
}
HRESULT ZimoNC::GetSelectedBufferMode(int32_t control, int32_t* value) {
  const uint32_t cs = Words(control).Panel(panel::kCoordSystem);
  *value = static_cast<int32_t>(Ctl(control).cs(cs & 1u).fill.mode());
  return S_OK;
}
// With no axis selected there is no motor to read: S_FALSE.
HRESULT ZimoNC::GetSelectedAxisMotionMode(int32_t control, int32_t* value) {
  const nc::NcAxis* axis = NcActions(static_cast<unsigned>(control)).port().SelectedAxis();
  if (axis == nullptr) return S_FALSE;
  *value = ZimoDPRGetMotorMotion(Ctl(control).deviceNumber(),
                                         static_cast<int32_t>(axis->motorIndex));
  return S_OK;
}
HRESULT ZimoNC::GetProgramMotionMode(int32_t control, int32_t cs, int32_t* value) {
  *value = ZimoDPRGetMotionMode(Ctl(control).deviceNumber(), Cs(cs));
  return S_OK;
}
HRESULT ZimoNC::GetBufferOpen(int32_t control, int32_t* value) {
  *value = ZimoDPRRotBufOpen(Ctl(control).deviceNumber());
  return S_OK;
}
HRESULT ZimoNC::GetBufferRemaining(int32_t control, int32_t cs, int32_t* remaining,
                                   int32_t* parsed) {
  NcControl& c = Ctl(control);
  *remaining = ZimoDPRProgRemaining(c.deviceNumber(), Cs(cs));
  *parsed = static_cast<int32_t>(c.cs(Cs(cs)).queue.size());
  return S_OK;
}

// --- Spindle, feed and overrides ---

HRESULT ZimoNC::get_SpindleRPM(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Ctl(control).dpr().Shared<uint32_t>(ncdata::kSpindleRpm));
  return S_OK;
}
HRESULT ZimoNC::put_SpindleRPM(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] {
    Data(control).WriteSharedDword(ncdata::kSpindleCommandRpm, static_cast<uint32_t>(value));
  });
}
HRESULT ZimoNC::get_SpindleCSS(int32_t control, double* value) {
  *value = Ctl(control).dpr().Shared<float>(ncdata::kSpindleCss);
  return S_OK;
}
HRESULT ZimoNC::put_SpindleCSS(int32_t control, double value) {
  return AfterStartDo(
      control, [control, value] { Data(control).WriteSharedFloat(ncdata::kSpindleCss, value); });
}
HRESULT ZimoNC::get_SpindleCSSMode(int32_t control, int32_t* value) {
  *value = Bit(Words(control).CssMode());
  return S_OK;
}
HRESULT ZimoNC::put_SpindleCSSMode(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] {
    Words(control).SetPanelCardOnly(panel::kCssMode, Bit(value != 0), false);
    Words(control).SetHostCardOnly(nc::NcWordField{2, 28, 1}, Bit(value != 0), false);
  });
}
HRESULT ZimoNC::get_SpindleCSSUnits(int32_t control, double* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = Data(control).CopyFloat(ncdata::kSpindleCssUnits);
  return S_OK;
}
HRESULT ZimoNC::put_SpindleCSSUnits(int32_t control, double value) {
  return AfterStartDo(control, [control, value] {
    Data(control).WriteSharedFloat(ncdata::kSpindleCssUnits, value);
  });
}
HRESULT ZimoNC::GetSpindleActRPM(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Ctl(control).dpr().Shared<uint32_t>(ncdata::kSpindleActualRpm));
  return S_OK;
}
HRESULT ZimoNC::get_SpindleMaxRPM(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Ctl(control).dpr().Shared<uint32_t>(ncdata::kSpindleMaxRpm));
  return S_OK;
}
HRESULT ZimoNC::put_SpindleMaxRPM(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] {
    Data(control).WriteSharedDword(ncdata::kSpindleMaxRpm, static_cast<uint32_t>(value));
  });
}
HRESULT ZimoNC::get_SpindleOverride(int32_t control, int32_t, int32_t* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = Data(control).CopyWord(ncdata::kSpindleOverride);
  return S_OK;
}
HRESULT ZimoNC::put_SpindleOverride(int32_t control, int32_t, int32_t value) {
  return AfterStartDo(control, [control, value] {
    Data(control).WriteSharedWord(ncdata::kSpindleOverride, static_cast<uint16_t>(value));
  });
}
HRESULT ZimoNC::get_FeedrateOverride(int32_t control, int32_t cs, double* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = Data(control).CopyFloat(ncdata::FeedOverride(Cs(cs)));
  return S_OK;
}
HRESULT ZimoNC::put_FeedrateOverride(int32_t control, int32_t cs, double value) {
  return AfterStartDo(control,
                      [control, cs, value] { Act(control).SetFeedOverride(Cs(cs), value); });
}
HRESULT ZimoNC::get_RapidOverride(int32_t control, int32_t cs, double* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = Data(control).CopyFloat(ncdata::RapidOverride(Cs(cs)));
  return S_OK;
}
HRESULT ZimoNC::put_RapidOverride(int32_t control, int32_t cs, double value) {
  return AfterStartDo(control,
                      [control, cs, value] { Act(control).SetRapidOverride(Cs(cs), value); });
}
HRESULT ZimoNC::GetFeedrate(int32_t control, int32_t cs, int32_t* mode, double* value) {
  uint32_t bit = 0;
  *value = ZimoDPRGetFeedRateMode(Ctl(control).deviceNumber(), Cs(cs), &bit);
  *mode = bit != 0 ? 1 : 0;
  return S_OK;
}
// What a client's feed rate should set is not known; it changes nothing.
HRESULT ZimoNC::SetFeedrate(int32_t, int32_t, int32_t, double) { return S_OK; }
HRESULT ZimoNC::get_ThreadLead(int32_t control, int32_t cs, double* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = Data(control).CopyFloat(ncdata::ThreadLead(Cs(cs)));
  return S_OK;
}
HRESULT ZimoNC::put_ThreadLead(int32_t control, int32_t cs, double value) {
  return AfterStartDo(control,
                      [control, cs, value] { Data(control).SetThreadLead(Cs(cs), value); });
}
HRESULT ZimoNC::get_SpindleCountsPerRev(int32_t control, double* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = Data(control).CopyFloat(ncdata::kSpindleCountsPerRev);
  return S_OK;
}
HRESULT ZimoNC::put_SpindleCountsPerRev(int32_t control, double value) {
  return AfterStartDo(control, [control, value] {
    Data(control).WriteSharedFloat(ncdata::kSpindleCountsPerRev, value);
  });
}
HRESULT ZimoNC::get_SpindleGearRatio(int32_t control, double* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = Data(control).CopyFloat(ncdata::kSpindleGearRatio);
  return S_OK;
}
HRESULT ZimoNC::put_SpindleGearRatio(int32_t control, double value) {
  return AfterStartDo(control, [control, value] {
    Data(control).WriteSharedFloat(ncdata::kSpindleGearRatio, value);
  });
}
HRESULT ZimoNC::get_SpindleDetect(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kSpindleDetect));
  return S_OK;
}
HRESULT ZimoNC::put_SpindleDetect(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] {
    // Panel word 2 (card and copy), then the host word's bit in the card.
    Words(control).SetSpindleDetect(value != 0);
    Words(control).SetHostCardOnly(nc::NcWordField{2, 27, 1}, Bit(value != 0), false);
  });
}
HRESULT ZimoNC::get_SpindleAtSpeed(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kSpindleAtSpeed));
  return S_OK;
}
HRESULT ZimoNC::put_SpindleAtSpeed(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] {
    Words(control).SetSpindleState(panel::kSpindleAtSpeed, value != 0);
    Words(control).SetHostCardOnly(nc::NcWordField{2, 29, 1}, Bit(value != 0), false);
  });
}
HRESULT ZimoNC::get_SpindleAtZero(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kSpindleAtZero));
  return S_OK;
}
HRESULT ZimoNC::put_SpindleAtZero(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] {
    Words(control).SetSpindleState(panel::kSpindleAtZero, value != 0);
    Words(control).SetHostCardOnly(nc::NcWordField{2, 30, 1}, Bit(value != 0), false);
  });
}
HRESULT ZimoNC::get_SpindleFPR(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).Panel(panel::kFeedPerRev));
  return S_OK;
}
HRESULT ZimoNC::put_SpindleFPR(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] {
    Words(control).SetSpindleState(panel::kFeedPerRev, value != 0);
    Words(control).SetHostCardOnly(nc::NcWordField{2, 31, 1}, Bit(value != 0), false);
  });
}

namespace {
// The card-status reads over the controller's card.
struct StatusReads {
  explicit StatusReads(NcControl& c)
      : words(c), status(words, c.dpr(), &c.locks().control()) {}
  nc::NcControlWordCard words;
  nc::NcStatusAccessors status;
};
}  // namespace

HRESULT ZimoNC::get_HomeInit(int32_t control, int32_t* value) {
  *value = Bit(StatusReads(Ctl(control)).status.GetHomeInit());
  return S_OK;
}
HRESULT ZimoNC::put_HomeInit(int32_t control, int32_t value) {
  return AfterStartDo(
      control, [control, value] { StatusReads(Ctl(control)).status.SetHomeInit(value != 0); });
}
HRESULT ZimoNC::get_HomeMotorMask(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(StatusReads(Ctl(control)).status.GetHomeMotorMask());
  return S_OK;
}
HRESULT ZimoNC::put_HomeMotorMask(int32_t control, int32_t value) {
  return AfterStartDo(control, [control, value] {
    StatusReads(Ctl(control)).status.SetHomeMotorMask(static_cast<uint32_t>(value) & 0xFFu);
  });
}
HRESULT ZimoNC::get_HomeInProgress(int32_t control, int32_t* value) {
  *value = Bit(StatusReads(Ctl(control)).status.GetHomeInProgress());
  return S_OK;
}
HRESULT ZimoNC::get_SpindleCmdRPM(int32_t control, int32_t* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = static_cast<int32_t>(Data(control).CopyDword(ncdata::kSpindleCommandRpm));
  return S_OK;
}
HRESULT ZimoNC::get_BlocksPerSecond(int32_t control, int32_t, int32_t* value) {
  *value = StatusReads(Ctl(control)).status.GetBlocksPerSecond();
  return S_OK;
}

// --- Tools ---

HRESULT ZimoNC::GetNumOfTools(int32_t control, int32_t, int32_t* value) {
  *value = static_cast<int32_t>(nc::GetNumTools(Tables(control)));
  return S_OK;
}
HRESULT ZimoNC::get_CurrentToolNumber(int32_t control, int32_t cs, int32_t* value) {
  *value = nc::GetCurrentTool(Tables(control), Cs(cs));
  return S_OK;
}
HRESULT ZimoNC::put_CurrentToolNumber(int32_t control, int32_t cs, int32_t value) {
  return AfterStartDo(control, [control, cs, value] {
    nc::SetCurrentTool(Tables(control), Cs(cs), static_cast<uint16_t>(value));
  });
}
HRESULT ZimoNC::get_NextToolNumber(int32_t control, int32_t cs, int32_t* value) {
  *value = nc::GetNextTool(Tables(control), Cs(cs));
  return S_OK;
}
HRESULT ZimoNC::put_NextToolNumber(int32_t control, int32_t cs, int32_t value) {
  return AfterStartDo(control, [control, cs, value] {
    nc::SetNextTool(Tables(control), Cs(cs), static_cast<uint16_t>(value));
  });
}
HRESULT ZimoNC::get_CurrentToolHolderNumber(int32_t control, int32_t cs, int32_t* value) {
  *value = nc::GetCurrentHolder(Tables(control), Cs(cs));
  return S_OK;
}
HRESULT ZimoNC::put_CurrentToolHolderNumber(int32_t control, int32_t cs, int32_t value) {
  return AfterStartDo(control, [control, cs, value] {
    nc::SetCurrentHolder(Tables(control), Cs(cs), static_cast<uint16_t>(value));
  });
}
HRESULT ZimoNC::SetToolHolderNumber(int32_t control, int32_t cs, int32_t tool, int32_t holder) {
  // After the confirmed changes of the pocket still waiting for a load
  // (UnderBufferLock), in the order asked.
  return AfterErrandsDo(Ctl(control), "a tool record's setting", [control, cs, tool, holder] {
    nc::SetToolPot(Tables(control), Cs(cs), tool, static_cast<uint32_t>(holder));
  });
}
HRESULT ZimoNC::GetToolHolderNumber(int32_t control, int32_t cs, int32_t tool, int32_t* value) {
  *value = static_cast<int32_t>(nc::GetToolPot(Tables(control), Cs(cs), tool));
  return S_OK;
}
HRESULT ZimoNC::ZeroAllToolOffsets(int32_t control, int32_t cs) {
  nc::ZeroAllToolOffsets(Tables(control), Cs(cs), UnderBufferLock(control, cs));
  return S_OK;
}
HRESULT ZimoNC::ZeroAllTypeToolOffsets(int32_t control, int32_t cs, int32_t kind) {
  nc::ZeroAllTypeToolOffsets(Tables(control), Cs(cs), kind, UnderBufferLock(control, cs));
  return S_OK;
}
// A missing axis letter names no axis: E_INVALIDARG.
HRESULT ZimoNC::GetTypeToolOffset(int32_t control, int32_t cs, int32_t tool, const Bstr& axis,
                                  int32_t kind, int32_t metric, double* value) {
  if (axis.empty()) return E_INVALIDARG;
  const char letter = axis.ToAnsi()[0];
  *value = nc::NcValueByKind(Tables(control), Cs(cs), tool, letter, kind, metric != 0);
  return S_OK;
}
HRESULT ZimoNC::SetTypeToolOffset(int32_t control, int32_t cs, int32_t tool, const Bstr& axis,
                                  int32_t kind, int32_t metric, double value) {
  if (axis.empty()) return E_INVALIDARG;
  const char letter = axis.ToAnsi()[0];
  // The direction's and the pocket's kinds take their number from the value;
  // one no whole number of that size can be (or NaN) names none.
  const bool numbered = kind == nc::kToolOrientation || kind == nc::kToolPocket;
  const bool whole = value >= -2147483648.0 && value <= 2147483647.0;
  if (numbered && !whole) return E_INVALIDARG;
  return nc::SetTypeToolOffset(Tables(control), Cs(cs), tool, letter, kind, value,
                               whole ? static_cast<int>(value) : 0, metric != 0,
                               UnderBufferLock(control, cs)) != 0
             ? S_OK
             : S_FALSE;
}
HRESULT ZimoNC::get_ToolInSpindle(int32_t control, int32_t cs, int32_t* value) {
  *value = nc::GetCurrentTool(Tables(control), Cs(cs));
  return S_OK;
}
HRESULT ZimoNC::put_ToolInSpindle(int32_t control, int32_t cs, int32_t value) {
  nc::SetToolInSpindle(Tables(control), Cs(cs), static_cast<uint16_t>(value));
  return S_OK;
}
HRESULT ZimoNC::get_ToolDirection(int32_t control, int32_t cs, int32_t tool, int32_t* value) {
  *value = static_cast<int32_t>(nc::GetToolDirection(Tables(control), Cs(cs), tool));
  return S_OK;
}
HRESULT ZimoNC::put_ToolDirection(int32_t control, int32_t cs, int32_t tool, int32_t value) {
  // (As SetToolHolderNumber, for the direction.)
  return AfterErrandsDo(Ctl(control), "a tool record's setting", [control, cs, tool, value] {
    nc::SetToolDirection(Tables(control), Cs(cs), tool, static_cast<uint32_t>(value));
  });
}
HRESULT ZimoNC::GetToolGuageOffset(int32_t control, int32_t cs, int32_t tool, int32_t multi,
                                   int16_t axis, int32_t metric, double* value) {
  nc::NcControlTables& t = Tables(control);
  *value = multi != 0 ? nc::GetToolGauge(t, Cs(cs), tool, static_cast<char>(axis), metric != 0)
                      : nc::GetGaugeBlock(t, Cs(cs), tool, metric != 0);
  return S_OK;
}
HRESULT ZimoNC::SetToolGuageOffset(int32_t control, int32_t cs, int32_t tool, int32_t multi,
                                   int16_t axis, int32_t metric, double value) {
  nc::NcControlTables& t = Tables(control);
  if (multi != 0) {
    nc::SetToolGauge(t, Cs(cs), tool, static_cast<char>(axis), value, metric != 0);
  } else {
    nc::SetGaugeBlock(t, Cs(cs), tool, value, metric != 0);
  }
  return S_OK;
}
HRESULT ZimoNC::AutoSetToolOffset(int32_t control, int32_t cs, int32_t tool, int16_t axis) {
  if (!HasCard(control)) return S_OK;
  nc::ConfirmToolOffsetChange(Tables(control), Cs(cs), tool, static_cast<char>(axis),
                              UnderBufferLock(control, cs));
  return S_OK;
}
HRESULT ZimoNC::GetToolInfo(int32_t control, int32_t cs, int32_t* tool, int32_t* next,
                            int32_t* holder, int32_t* holder_tool) {
  const nc::NcToolInfo info = StatusReads(Ctl(control)).status.GetToolInfo(Cs(cs));
  *tool = info.currentTool;
  *next = info.nextTool;
  *holder = info.holder;
  *holder_tool = info.toolInHolder;
  return S_OK;
}
HRESULT ZimoNC::GetToolData(int32_t control, int32_t cs, int32_t tool, Variant* value) {
  const nc::NcToolRecord* record = nc::ToolAt(*Tables(control).tools, Cs(cs), tool);
  if (record == nullptr) return E_INVALIDARG;
  const auto bytes = nc::ToolRecordBytes(*record);
  automation::SafeArray array = automation::SafeArray::Vector(automation::VT_UI1, bytes.size());
  if (array.dims() == 0) return E_OUTOFMEMORY;
  std::memcpy(array.bytes().data(), bytes.data(), bytes.size());
  *value = Variant(std::move(array));
  return S_OK;
}
HRESULT ZimoNC::GetToolOffset(int32_t control, int32_t cs, int32_t* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = Data(control).CopyWord(ncdata::ActiveToolOffset(Cs(cs)));
  return S_OK;
}
HRESULT ZimoNC::GetCompOffset(int32_t control, int32_t cs, int32_t* value) {
  nc::NcHold hold(Ctl(control).locks().control());
  *value = Data(control).CopyWord(ncdata::CutterOffset(Cs(cs)));
  return S_OK;
}

// --- Codes, axes and offsets ---

HRESULT ZimoNC::GetActiveGCode(int32_t control, int32_t cs, int32_t group, double* value) {
  *value = CodeNumber(StoredCode(control, cs, group));
  return S_OK;
}
HRESULT ZimoNC::GetActiveGCodeStr(int32_t control, int32_t cs, int32_t group, Bstr* value) {
  *value = Bstr::FromAnsi(CodeText(StoredCode(control, cs, group)));
  return S_OK;
}
HRESULT ZimoNC::GetMetricInput(int32_t control, int32_t cs, int32_t* value) {
  NcControl& c = Ctl(control);
  *value = Bit(static_cast<uint32_t>(StoredCode(control, cs, 6)) == c.axes().metricInputCode);
  return S_OK;
}
HRESULT ZimoNC::UpdateAllMotors(int32_t control) {
  NcControl& c = Ctl(control);
  nc::UpdateAllAxisPositions(c.card(), c.axes());
  return S_OK;
}
HRESULT ZimoNC::GetNumDisplayedAxis(int32_t control, int32_t cs, int32_t* value) {
  *value = static_cast<int32_t>(Ctl(control).cs(Cs(cs)).displayedAxes);
  return S_OK;
}
HRESULT ZimoNC::GetNumDisplayAxisTotal(int32_t control, int32_t* value) {
  NcControl& c = Ctl(control);
  uint32_t total = c.cs(0).displayedAxes;
  if (c.numCoordSys() > 1) total += c.cs(1).displayedAxes;
  *value = static_cast<int32_t>(total);
  return S_OK;
}

HRESULT ZimoNC::GetMotorPosStr(int32_t control, int32_t cs, int32_t motor, int32_t kind,
                               int32_t combined, Bstr* address, Bstr* position) {
  NcControl& c = Ctl(control);
  const nc::NcAxis* axis = DisplayedAxis(control, cs, motor);
  if (axis == nullptr || !axis->display) return S_FALSE;
  if (kind < 0 || kind >= static_cast<int32_t>(axis->position.size())) return S_FALSE;
  std::string text;
  std::string adr;
  // In the units of the coordinate system's active code of group 6.
  int32_t metric = 0;
  GetMetricInput(control, cs, &metric);
  const uint32_t spindle = Words(control).Panel(panel::kSpindleSelect);
  if (axis->isSpindle != 0 && (spindle == 1 || spindle == 3)) {
    nc::NcHold hold(c.locks().control());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%uS%lu", axis->motorNumber,
                  static_cast<unsigned long>(c.dpr().Shared<uint32_t>(ncdata::kSpindleActualRpm)));
    text = buf;
  } else if (axis->isSpindle == 0 && axis->displayCombined) {
    const nc::NcAxis* second = c.axes().FindLetter(Cs(cs), axis->combinedLetter);
    double sum = axis->position[static_cast<std::size_t>(kind)];
    if (second != nullptr) sum += second->position[static_cast<std::size_t>(kind)];
    text = nc::FormatAxisValue(*axis, sum, metric != 0);
    adr = text.substr(0, std::min<std::size_t>(2, text.size())) + axis->combinedLetter;
  } else {
    text = nc::FormatAxisValue(*axis, axis->position[static_cast<std::size_t>(kind)],
                               metric != 0);
  }
  if (adr.empty()) adr = text.substr(0, std::min<std::size_t>(2, text.size()));
  const std::string pos = text.size() > 2 ? text.substr(2) : std::string();
  if (combined == 0 && !adr.empty()) adr.erase(0, 1);
  *address = Bstr::FromAnsi(adr);
  *position = Bstr::FromAnsi(pos);
  return S_OK;
}

HRESULT ZimoNC::get_IsSpindle(int32_t control, int32_t cs, int32_t motor, int32_t* value) {
  const nc::NcAxis* axis = DisplayedAxis(control, cs, motor);
  *value = axis != nullptr ? static_cast<int32_t>(axis->isSpindle) : 0;
  return S_OK;
}
HRESULT ZimoNC::put_IsSpindle(int32_t control, int32_t cs, int32_t motor, int32_t value) {
  nc::NcAxis* axis = DisplayedAxis(control, cs, motor);
  if (axis == nullptr) return S_FALSE;
  axis->isSpindle = static_cast<uint32_t>(value);
  return S_OK;
}
HRESULT ZimoNC::get_IsDisplayed(int32_t control, int32_t cs, int32_t motor, int32_t* value) {
  const nc::NcAxis* axis = DisplayedAxis(control, cs, motor);
  *value = axis != nullptr ? Bit(axis->display) : 0;
  return S_OK;
}
HRESULT ZimoNC::put_IsDisplayed(int32_t control, int32_t cs, int32_t motor, int32_t value) {
  nc::NcAxis* axis = DisplayedAxis(control, cs, motor);
  if (axis == nullptr) return S_FALSE;
  axis->display = value != 0;
  return S_OK;
}
HRESULT ZimoNC::GetMotorUnitsStr(int32_t control, int32_t cs, int32_t motor, Bstr* value) {
  const nc::NcAxis* axis = DisplayedAxis(control, cs, motor);
  if (axis == nullptr) return S_FALSE;
  const char l = axis->letter;
  if (l == 'A' || l == 'B' || l == 'C') {
    *value = Bstr::FromAnsi(axis->unitDeg);
  } else {
    int32_t metric = 0;
    GetMetricInput(control, cs, &metric);
    *value = Bstr::FromAnsi(metric != 0 ? axis->unitMm : axis->unitInch);
  }
  return S_OK;
}
HRESULT ZimoNC::GetAxisFormat(int32_t control, int32_t cs, int16_t axis, int32_t metric,
                              int32_t* length, int32_t* decimals) {
  unsigned width = 0;
  unsigned places = 0;
  nc::GetAxisFormatDigits(Ctl(control).axes(), Cs(cs), static_cast<char>(axis), &width, &places,
                          metric != 0);
  *length = static_cast<int32_t>(width);
  *decimals = static_cast<int32_t>(places);
  return S_OK;
}
HRESULT ZimoNC::GetAxisFormatStr(int32_t control, int32_t cs, int16_t axis, int32_t metric,
                                 Bstr* value) {
  std::string text;
  nc::GetAxisFormatText(Ctl(control).axes(), Cs(cs), static_cast<char>(axis), &text, metric != 0);
  *value = Bstr::FromAnsi(text);
  return S_OK;
}
// A display format is a width and a number of decimals of at most two digits
// each: a negative or huge one would be stored and make every later display
// text of the axis millions of characters long.
constexpr int32_t kMostFormatDigits = 99;

HRESULT ZimoNC::SetAxisFormat(int32_t control, int32_t cs, int16_t axis, int32_t metric,
                              int32_t length, int32_t decimals) {
  if (length < 0 || length > kMostFormatDigits || decimals < 0 || decimals > kMostFormatDigits) {
    return E_INVALIDARG;
  }
  return WithStore(control, [&](nc::NcSettings& s) {
    nc::SetAxisFormatDigits(Ctl(control).axes(), s, Cs(cs), static_cast<char>(axis),
                            static_cast<unsigned>(length), static_cast<unsigned>(decimals),
                            metric != 0);
    return S_OK;
  });
}
HRESULT ZimoNC::GetOffsetValue(int32_t control, int32_t cs, int16_t axis, int32_t kind,
                               int32_t metric, double* value) {
  *value = nc::GetOffsetEntry(Tables(control), Cs(cs), static_cast<char>(axis), kind, metric != 0);
  return S_OK;
}
HRESULT ZimoNC::SetOffsetValue(int32_t control, int32_t cs, int16_t axis, int32_t kind,
                               int32_t metric, double value) {
  if (!HasCard(control)) return S_FALSE;
  return nc::ChangeOffsetWithConfirmation(Tables(control), Cs(cs), static_cast<char>(axis), kind,
                                          value, metric != 0) != 0
             ? S_OK
             : S_FALSE;
}
HRESULT ZimoNC::AutoSetWorkOffset(int32_t control, int32_t cs, int16_t axis, int32_t kind) {
  if (!HasCard(control)) return S_OK;
  NcControl& c = Ctl(control);
  nc::NcWorkOffsetContext context;
  context.spranCard = c.card().Spran();
  nc::AutoSetWorkOffset(Tables(control), Cs(cs), static_cast<char>(axis), kind, context);
  return S_OK;
}
HRESULT ZimoNC::OffsetsUpdateClear(int32_t control, int32_t mask) {
  Tables(control).tools->offsetsChanged &= ~static_cast<uint32_t>(mask);
  return S_OK;
}
HRESULT ZimoNC::OffsetsUpdate(int32_t control, int32_t* value) {
  *value = static_cast<int32_t>(Tables(control).tools->offsetsChanged);
  return S_OK;
}

// --- Counters and times ---

HRESULT ZimoNC::GetOperatingTime(int32_t control, int32_t* d, int32_t* h, int32_t* m, int32_t* s) {
  nc::NcCounters* counters = Counters(control);
  Split(counters != nullptr ? counters->GetOperatingTime() : nc::NcDuration{}, d, h, m, s);
  return S_OK;
}
HRESULT ZimoNC::GetTotalCuttingTime(int32_t control, int32_t* d, int32_t* h, int32_t* m,
                                    int32_t* s) {
  nc::NcCounters* counters = Counters(control);
  Split(counters != nullptr ? counters->GetTotalCuttingTime() : nc::NcDuration{}, d, h, m, s);
  return S_OK;
}
HRESULT ZimoNC::GetRunningTime(int32_t control, int32_t* d, int32_t* h, int32_t* m, int32_t* s) {
  nc::NcCounters* counters = Counters(control);
  Split(counters != nullptr ? counters->GetRunningTime() : nc::NcDuration{}, d, h, m, s);
  return S_OK;
}
HRESULT ZimoNC::GetPartTime(int32_t control, int32_t* h, int32_t* m, int32_t* s) {
  nc::NcCounters* counters = Counters(control);
  Split(counters != nullptr ? counters->GetPartTime() : nc::NcDuration{}, nullptr, h, m, s);
  return S_OK;
}
HRESULT ZimoNC::GetCycleCuttingTime(int32_t control, int32_t* h, int32_t* m, int32_t* s) {
  nc::NcCounters* counters = Counters(control);
  Split(counters != nullptr ? counters->GetCycleCuttingTime() : nc::NcDuration{}, nullptr, h, m,
        s);
  return S_OK;
}
HRESULT ZimoNC::GetCycleTime(int32_t control, int32_t* h, int32_t* m, int32_t* s) {
  nc::NcCounters* counters = Counters(control);
  Split(counters != nullptr ? counters->GetCycleTime() : nc::NcDuration{}, nullptr, h, m, s);
  return S_OK;
}
HRESULT ZimoNC::ResetCycleTime(int32_t control) {
  if (nc::NcCounters* counters = Counters(control)) counters->ResetCycleTime();
  return S_OK;
}
HRESULT ZimoNC::get_PartsRequired(int32_t control, int32_t* value) {
  nc::NcCounters* counters = Counters(control);
  *value = counters != nullptr ? static_cast<int32_t>(counters->PartsRequired()) : 0;
  return S_OK;
}
HRESULT ZimoNC::put_PartsRequired(int32_t control, int32_t value) {
  if (nc::NcCounters* counters = Counters(control)) {
    counters->SetPartsRequired(static_cast<uint32_t>(value));
  }
  return S_OK;
}
HRESULT ZimoNC::get_PartsCount(int32_t control, int32_t* value) {
  nc::NcCounters* counters = Counters(control);
  *value = counters != nullptr ? static_cast<int32_t>(counters->PartsCount()) : 0;
  return S_OK;
}
HRESULT ZimoNC::put_PartsCount(int32_t control, int32_t value) {
  if (nc::NcCounters* counters = Counters(control)) {
    counters->SetPartsCount(static_cast<uint32_t>(value));
  }
  return S_OK;
}
HRESULT ZimoNC::get_PartsTotal(int32_t control, int32_t* value) {
  nc::NcCounters* counters = Counters(control);
  *value = counters != nullptr ? static_cast<int32_t>(counters->PartsTotal()) : 0;
  return S_OK;
}
HRESULT ZimoNC::put_PartsTotal(int32_t control, int32_t value) {
  if (nc::NcCounters* counters = Counters(control)) {
    counters->SetPartsTotal(static_cast<uint32_t>(value));
  }
  return S_OK;
}
// Nothing in this system keeps these counters.
HRESULT ZimoNC::GetProcessorClocks(double* io, double* look_ahead, double* parse, double* format,
                                   double* write) {
  *io = *look_ahead = *parse = *format = *write = 0.0;
  return S_OK;
}

// --- The DPR blocks ---

HRESULT ZimoNC::GetInputLong(int32_t control, int32_t number, int32_t* value) {
  *value = number >= 0 && number < 8
               ? static_cast<int32_t>(StatusReads(Ctl(control)).status.GetInputLong(number))
               : 0;
  return S_OK;
}
HRESULT ZimoNC::GetOutputLong(int32_t control, int32_t number, int32_t* value) {
  *value = number >= 0 && number < 8
               ? static_cast<int32_t>(StatusReads(Ctl(control)).status.GetOutputLong(number))
               : 0;
  return S_OK;
}
HRESULT ZimoNC::GetCommandLong(int32_t control, int32_t number, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).GetCommandLong(number));
  return S_OK;
}
HRESULT ZimoNC::GetStatusLong(int32_t control, int32_t number, int32_t* value) {
  *value = static_cast<int32_t>(Words(control).GetStatusLong(number));
  return S_OK;
}

// --- Commands, errors and variables ---

HRESULT ZimoNC::Command(int32_t control, int32_t id, int32_t iv, double fv, const Bstr& text) {
  std::string t;
  const char* p = nullptr;
  if (!text.is_null()) {
    t = text.ToAnsi();
    p = t.c_str();
  }
  return nc::ExecuteOperatorCommandThen(Ctl(control), id, iv, fv, p,
                                        [](bool handled) { return handled ? S_OK : S_FALSE; });
}

HRESULT ZimoNC::AddErrorRecord(int32_t control, int32_t id, int32_t mode, int32_t type,
                               int32_t line, int16_t axis, const Bstr& text) {
  Ctl(control).AddError(static_cast<uint32_t>(id), static_cast<nc::NcErrorMode>(mode),
                        static_cast<nc::NcErrorType>(type), static_cast<uint32_t>(line),
                        static_cast<char>(axis), text.ToAnsi());
  return S_OK;
}

HRESULT ZimoNC::GetFirstError(int32_t control, Bstr* heading, Bstr* message, int32_t* count,
                              int32_t* changed) {
  cursor_ = 0;
  headings_.clear();
  messages_.clear();
  changed_ = 0;
  // A controller an open is building apart has no list to read yet (its
  // calls otherwise answer S_FALSE); a client whose open of it was refused
  // at its bound reads why first.
  const unsigned index = static_cast<unsigned>(control) & 1u;
  const bool building = NcController(index).OpenApartUnderWay();
  if (!building) {
    if (nc::NcErrorList* errors = Errors(control)) {
      errors->GetErrorTexts(&headings_, &messages_, &changed_);
    }
  }
  if (!refusedOpen_[index].empty() && !NcClientLists::Get().Listed(index, this)) {
    nc::NcErrorList note;
    note.AddError(0x40110007, nc::NcErrorMode::kStop, nc::NcErrorType::kCommon, 0, nc::kNoAxis,
                  refusedOpen_[index]);
    std::vector<std::string> heading, message;
    note.GetErrorTexts(&heading, &message, nullptr);
    headings_.insert(headings_.begin(), heading.begin(), heading.end());
    messages_.insert(messages_.begin(), message.begin(), message.end());
  }
  count_ = static_cast<int32_t>(std::min(headings_.size(), messages_.size()));
  if (count_ > 0) {
    *heading = Bstr::FromAnsi(headings_[0]);
    *message = Bstr::FromAnsi(messages_[0]);
    cursor_ = 1;
  }
  *count = count_;
  *changed = static_cast<int32_t>(changed_);
  return S_OK;
}

HRESULT ZimoNC::GetNextError(int32_t, Bstr* heading, Bstr* message, int32_t* more) {
  *more = 0;
  if (count_ > 0 && cursor_ < count_) {
    *heading = Bstr::FromAnsi(headings_[static_cast<std::size_t>(cursor_)]);
    *message = Bstr::FromAnsi(messages_[static_cast<std::size_t>(cursor_)]);
    ++cursor_;
    *more = 1;
  }
  return S_OK;
}

HRESULT ZimoNC::get_CurrentErrorCount(int32_t control, int32_t* value) {
  nc::NcErrorList* errors = Errors(control);
  *value = errors != nullptr ? static_cast<int32_t>(errors->ErrorCount()) : 0;
  return S_OK;
}

// The message box the card asks for, from the message text file; the
// title is the controller's.
HRESULT ZimoNC::ReadErrorMsgBoxText(int32_t control, int32_t, int32_t* count, Bstr* text,
                                    Bstr* title) {
  NcControl& c = Ctl(control);
  nc::NcLibraryWords words(c.deviceNumber(), c.card());
  std::string t;
  *count = static_cast<int32_t>(nc::MessageBoxText(words, c.settings().msgTextFile, &t));
  *text = Bstr::FromAnsi(t);
  *title = Bstr::FromAnsi(c.settings().title);
  return S_OK;
}

HRESULT ZimoNC::ResetMsgBoxError(int32_t control, int32_t answer) {
  return AfterStartDo(control, [control, answer] {
    NcControl& c = Ctl(control);
    nc::NcLibraryWords words(c.deviceNumber(), c.card());
    nc::AcknowledgeMessageBox(words, static_cast<uint32_t>(answer));
  });
}

}  // namespace zimo::server

namespace zimo::server {

namespace {

// A level for a system without a program: kept for the process's life,
// since the variables keep pointing at the level they were given; one per
// controller and system, whichever call reads or sets through it.
nc::NcProgramBuffer* IdleLevel(int32_t control, int32_t cs) {
  static nc::NcProgramBuffer idle[2][2];
  nc::NcProgramBuffer* level = &idle[control & 1][Cs(cs)];
  level->cs = Cs(cs);  // its locals are those of that system
  return level;
}

// Runs `use` on the controller's macro variables pointed at the current
// program of cs (whose locals "L" names), holding both coordinate systems'
// buffer locks, so neither parser (which points them at its own level) nor
// a buffer's end runs meanwhile. False before the first open. The locks
// are waited for as long as a client's load holds them (the variables are
// no program's, and a set given up at a bound would be lost unseen), then
// apart from the serving thread (AfterErrands). `use` owns what it uses.
// `then(done)` gives the call's answer (nc::AfterErrandsThen).
template <typename F>
HRESULT WithVariables(int32_t control, int32_t cs, F use, std::function<HRESULT(bool done)> then) {
  return nc::AfterErrandsThen(
      Ctl(control), "a read or change of the variables",
      [control, cs, use]() mutable {
        NcControl& c = Ctl(control);
        nc::NcHold first(c.locks().buffer(0));
        nc::NcHold second(c.locks().buffer(1));
        nc::NcDryRunMacros* macros = c.macros();
        if (macros == nullptr) return 0;
        nc::NcProgramBuffer* level = c.cs(Cs(cs)).currentProgram;
        if (level == nullptr) level = IdleLevel(control, cs);
        auto* variables = dynamic_cast<nc::NcVariables*>(&macros->Variables(*level));
        return variables != nullptr && use(*variables) ? 1 : 0;
      },
      [then = std::move(then)](bool ended, int done) { return then(ended && done != 0); });
}

}  // namespace

HRESULT ZimoNC::GetParametricDouble(int32_t control, int32_t cs, const Bstr& region,
                                    int32_t index, double* value) {
  const std::string name = region.ToAnsi();
  const auto v = std::make_shared<double>(0.0);
  // (`value` is the call's out argument, kept until its reply goes.)
  return WithVariables(
      control, cs,
      [cs, name, index, v](nc::NcVariables& vars) {
        return vars.GetByName(Cs(cs), name, index, v.get());
      },
      [v, value](bool done) {
        if (!done) return S_FALSE;
        *value = *v;
        return S_OK;
      });
}

HRESULT ZimoNC::SetParametricDouble(int32_t control, int32_t cs, const Bstr& region,
                                    int32_t index, double value) {
  const std::string name = region.ToAnsi();
  return WithVariables(
      control, cs,
      [cs, name, index, value](nc::NcVariables& vars) {
        return vars.SetByName(Cs(cs), name, index, value);
      },
      [](bool done) { return done ? S_OK : S_FALSE; });
}

// The commons' file, with the ranges the settings keep ("PpVarSaveFrom" to
// "PpVarSaveTo"); the file routine's own result is not passed on.
HRESULT ZimoNC::SaveParametricVars(int32_t control) {
  NcControl& c = Ctl(control);
  return AfterErrandsDo(c, "a save of the variables file", [&c] {
    nc::NcHold first(c.locks().buffer(0));
    nc::NcHold second(c.locks().buffer(1));
    nc::NcDryRunMacros* macros = c.macros();
    if (macros == nullptr) return;
    uint32_t from = 500;
    uint32_t to = 599;
    c.store().GetLong("System", "PpVarSaveFrom", &from, 500);
    c.store().GetLong("System", "PpVarSaveTo", &to, 599);
    nc::SaveVariablesFile(c.card(), macros->commons(), macros->variables_path(),
                          macros->variables_path(), static_cast<long>(from),
                          static_cast<long>(to));
  });
}

HRESULT ZimoNC::LoadParametricVars(int32_t control) {
  NcControl& c = Ctl(control);
  return AfterErrandsDo(c, "a load of the variables file", [&c] {
    nc::NcHold first(c.locks().buffer(0));
    nc::NcHold second(c.locks().buffer(1));
    nc::NcDryRunMacros* macros = c.macros();
    if (macros == nullptr) return;
    nc::LoadVariablesFile(c.card(), macros->commons(), macros->variables_path(),
                          macros->variables_path());
  });
}

}  // namespace zimo::server
