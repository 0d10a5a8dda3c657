#include "nc/automation/operator_commands.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "automation/serving_wait.h"
#include "core/server_trace.h"
#include "nc/automation/errand.h"
#include "nc/runtime/control_actions.h"
#include "nc/runtime/controller.h"
#include "nc/runtime/nc_data_words.h"
#include "nc/runtime/operator_actions.h"
#include "nc/runtime/panel_words.h"
#include "nc/translator/axes.h"

namespace zimo::nc {
namespace {

// Host word 2 bits the card's panel PLC gives their meaning; raised in the
// card only, each with one bit write.
constexpr NcWordField kHostBit21{2, 21, 1}, kHostBit22{2, 22, 1}, kHostBit25{2, 25, 1},
    kHostBit26{2, 26, 1};
constexpr NcWordField kPanelBit21{2, 21, 1}, kPanelBit22{2, 22, 1}, kPanelBit25{2, 25, 1},
    kPanelBit26{2, 26, 1};
constexpr NcWordField kPanelSwitch0{3, 23, 1};
constexpr NcWordField kHostSpindleDetect{2, 27, 1};

constexpr NcWordField PanelSwitch(unsigned k) {
  return NcWordField{3, static_cast<uint8_t>(23 + k), 1};
}

// The three ids of a switch: on, off, toggle (against the panel copy).
bool SwitchValue(int offset, bool current) {
  switch (offset) {
    case 0: return true;
    case 1: return false;
    default: return !current;
  }
}

class ControlCommandPort : public NcCommandPort {
 public:
  ControlCommandPort(NcControl& control, NcControlActions& actions)
      : control_(control), actions_(actions) {}
  void SetOperationMode(uint32_t mode) override {
    control_.settings().operationMode = mode;
    control_.axes().operationMode = mode;
  }
  const NcAxis* SelectedAxis() override { return actions_.port().SelectedAxis(); }
  void JogAxis(const NcAxis& axis, char direction) override {
    nc::JogAxis(control_.card(), control_.axes(), axis, direction);
  }
  void SyncWithCard() override { control_.RequestReset(); }
  void SearchText(unsigned cs, std::string_view text, bool from_start) override {
    control_.SearchText(cs, text, true, from_start);
  }
  void ResetErrors() override {
    if (control_.parts() != nullptr) control_.parts()->ResetAll();
  }

 private:
  NcControl& control_;
  NcControlActions& actions_;
};

std::mutex actions_mu;
std::map<const NcControl*, std::unique_ptr<NcControlActions>>& ActionsTable() {
  static auto* table = new std::map<const NcControl*, std::unique_ptr<NcControlActions>>;
  return *table;
}

}  // namespace

bool DispatchOperatorCommand(NcOperatorActions& a, NcCommandPort& port, int32_t id, int32_t iv,
                             double fv, const char* text) {
  NcPanelWords& words = a.words();
  // The coordinate system selected on the panel and the coolant code, as
  // the panel copy holds them at the time of the call.
  const auto cs = [&words] { return words.Panel(panel::kCoordSystem); };
  const auto coolant = [&words] { return words.Panel(panel::kCoolant); };
  const uint32_t value = static_cast<uint32_t>(iv);

  if (id >= 5032 && id <= 5055) {  // panel switches 1..8: on, off, toggle
    const unsigned k = static_cast<unsigned>(id - 5032) / 3 + 1;
    const int which = (id - 5032) % 3;
    a.SetPanelSwitch(k, SwitchValue(which, words.Panel(PanelSwitch(k)) != 0));
    return true;
  }
  switch (id) {
    case 5000: port.SetOperationMode(0); return true;
    case 5001: port.SetOperationMode(1); return true;
    case 5003: a.SetMode(value); return true;
    case 5004: case 5005: case 5006: a.SetMode(static_cast<uint32_t>(id - 5003)); return true;
    case 5007: case 5008: case 5009: case 5010: {
      // Nothing to jog while no axis is selected.
      const NcAxis* axis = port.SelectedAxis();
      if (axis != nullptr) port.JogAxis(*axis, "+-=/"[id - 5007]);
      return true;
    }
    case 5011: a.PanelJogButton('+'); return true;
    case 5012: a.PanelJogButton('-'); return true;
    case 5013: words.SetHostCardOnly(kHostBit21, 1, false); return true;
    case 5014: words.SetHostCardOnly(kHostBit22, 1, false); return true;
    case 5015:
      words.SetHostCardOnly(kHostBit21, words.Panel(kPanelBit21) ^ 1u, false);
      words.SetHostCardOnly(kHostBit22, words.Panel(kPanelBit22) ^ 1u, false);
      return true;
    case 5016: a.SetCoolantSelect(value); return true;
    case 5017: a.SetCoolantSelect(coolant() | 3u); return true;
    case 5018: { const uint32_t c = coolant(); a.SetCoolantSelect((c ^ 3u) & c); return true; }
    case 5019: a.SetCoolantSelect(coolant() & ~3u); return true;
    case 5020: a.SetCoolantSelect(coolant() | 2u); return true;
    case 5021: { const uint32_t c = coolant(); a.SetCoolantSelect((c ^ 2u) & c); return true; }
    case 5022: a.SetCoolantSelect(coolant() & ~2u); return true;
    case 5023: case 5024: case 5025:
      a.SetSingleBlock(SwitchValue(id - 5023, words.Panel(panel::kSingleBlock) != 0));
      return true;
    case 5026: case 5027: case 5028:
      a.SetBlockDelete(SwitchValue(id - 5026, words.Panel(panel::kBlockDelete) != 0));
      return true;
    case 5029: case 5030: case 5031:
      a.SetOptionalStop(SwitchValue(id - 5029, words.Panel(panel::kOptionalStop) != 0));
      return true;
    case 5056: a.SetAxisSelect(cs(), value); return true;
    case 5066: a.SetJogSelect(value); return true;
    case 5071: a.SetDistanceSelect(value); return true;
    case 5077: a.SetSpeedSelect(value); return true;
    case 5083: a.SetSpindleSelect(value); return true;
    case 5084: a.SetSpindleSelect(3); return true;
    case 5085: a.SetSpindleSelect(1); return true;
    case 5086: a.SetSpindleSelect(2); return true;
    case 5088: a.data().WriteSharedWord(ncdata::kSpindleOverride, static_cast<uint16_t>(iv)); return true;
    case 5090: a.SetFeedOverride(cs(), fv); return true;
    case 5092: a.SetRapidOverride(cs(), fv); return true;
    case 5093: port.SyncWithCard(); return true;
    case 5094: a.CycleStart(); return true;
    case 5095: a.FeedHold(); return true;
    case 5096: a.RewindAll(); return true;
    case 5097: case 5098:
      // A coordinate system the controller cannot have, or no text, searches
      // nothing.
      if ((iv == 0 || iv == 1) && text != nullptr && *text != '\0') {
        port.SearchText(value, text, id == 5097);
      }
      return true;
    case 5099: port.ResetErrors(); return true;
    case 5101: a.SetCoordSystem(0); return true;
    case 5102: a.SetCoordSystem(1); return true;
    case 5103: a.HomeAxes(true); return true;
    case 5104: a.PanelJogButton('/'); return true;
    case 5105: words.SetHostCardOnly(kHostBit25, 1, false); return true;
    case 5106: words.SetHostCardOnly(kHostBit26, 1, false); return true;
    case 5107:
      words.SetHostCardOnly(kHostBit25, words.Panel(kPanelBit25) ^ 1u, false);
      words.SetHostCardOnly(kHostBit26, words.Panel(kPanelBit26) ^ 1u, false);
      return true;
    case 5108: a.SetPanelSwitch0(words.Panel(kPanelSwitch0) == 0); return true;
    case 5109: a.SetPanelSwitch0(true); return true;
    case 5110: a.SetPanelSwitch0(false); return true;
    case 5111: case 5112: {
      // The switch lives in both blocks: the panel word (card and copy) and
      // the host word (card).
      const bool on = id == 5111;
      words.SetSpindleDetect(on);
      words.SetHostCardOnly(kHostSpindleDetect, on ? 1 : 0, false);
      return true;
    }
    case 5114: case 5115:
      a.SetOrigin(cs(), true, iv, id == 5114, 0.0, words.Panel(panel::kMetricInput) != 0);
      return true;
    default: break;
  }
  if (id >= 5057 && id <= 5065) a.SetAxisSelect(cs(), static_cast<uint32_t>(id - 5056));
  else if (id >= 5067 && id <= 5070) a.SetJogSelect(static_cast<uint32_t>(id - 5066));
  else if (id >= 5072 && id <= 5076) a.SetDistanceSelect(static_cast<uint32_t>(id - 5071));
  else if (id >= 5078 && id <= 5082) a.SetSpeedSelect(static_cast<uint32_t>(id - 5077));
  else return false;  // 5002, 5087, 5089, 5091, 5100, 5113 and ids outside 5000..5115
  return true;
}

NcControlActions& ControlActions(NcControl& control) {
  std::lock_guard lock(actions_mu);
  auto& slot = ActionsTable()[&control];
  if (!slot) {
    slot = std::make_unique<NcControlActions>(control);
    slot->InstallHooks(control);
  }
  return *slot;
}

void ForgetControlActions(NcControl& control) {
  std::unique_ptr<NcControlActions> gone;
  std::lock_guard lock(actions_mu);
  auto it = ActionsTable().find(&control);
  if (it == ActionsTable().end()) return;
  // The hooks the actions installed; the others stay.
  NcControlHooks& hooks = control.hooks();
  hooks.panel_defaults = nullptr;
  hooks.clear_origins = nullptr;
  hooks.set_jog_select = nullptr;
  hooks.operator_action = nullptr;
  gone = std::move(it->second);
  ActionsTable().erase(it);
}

namespace {

// The client's cycle start, apart from the serving thread. Refused without
// card work on a closed controller, and while another errand of it is under
// way (a load or rewind may hold the program locks as long as a silent card
// keeps it, and a start that waited for it would start late, unasked);
// counted in the start's order while it works, so that what is given after
// it follows it.
automation::HRESULT StartApart(NcControl& control, NcControlActions& actions,
                               std::function<automation::HRESULT()> then) {
  const char* refusal = nullptr;
  if (control.closed()) {
    refusal = "Program cycle start refused: the controller is closed";
  } else if (control.ErrandUnderWay()) {
    refusal =
        "Program cycle start refused: the controller is still at work on a client's earlier "
        "call (a load, rewind or start)";
  } else if (control.SearchUnderWay()) {
    // (Its client asked, from inside the search's question: the ring reset
    // the search asks for would make the start refuse itself unseen.)
    refusal = "Program cycle start refused: a search of the program is under way";
  } else {
    std::atomic<int>& order = actions.startOrder();
    ++order;
    return RunErrandThen(
        control, "the operator's cycle start",
        [&actions, &order] {
          const int r = actions.actions().CycleStart();
          --order;
          return r;
        },
        [&actions, &order, then = std::move(then)](const ErrandEnd& end) {
          if (end.refused) {
            --order;
            actions.port().RecordMessage(opmsg::kAutoCycleStart,
                                         "Program cycle start refused: the controller is closed");
          }
          return then();
        });
  }
  actions.port().RecordMessage(opmsg::kAutoCycleStart, refusal);
  return then();
}

bool IsSearch(int32_t id) { return id == 5097 || id == 5098; }

}  // namespace

bool StartOrderPending(NcControl& control) {
  return ControlActions(control).startOrder().load() > 0;
}

automation::HRESULT InStartOrderThen(NcControl& control, const char* what,
                                     std::function<int()> work, WorkAnswer then) {
  std::atomic<int>& order = ControlActions(control).startOrder();
  if (order.load() == 0) return then(true, work());
  // Counted until made: what is given after it waits for it too.
  ++order;
  return AfterErrandsThen(
      control, what,
      [&order, work = std::move(work)] {
        const int r = work();
        --order;
        return r;
      },
      std::move(then));
}

bool InStartOrder(NcControl& control, const char* what, std::function<int()> work, int* result) {
  automation::NestedWaits here;
  bool ended = false;
  (void)InStartOrderThen(control, what, std::move(work), [&ended, result](bool e, int r) {
    ended = e;
    if (e) *result = r;
    return automation::S_OK;
  });
  return ended;
}

automation::HRESULT WaitOutStartOrderThen(NcControl& control,
                                          std::function<automation::HRESULT(bool served)> then) {
  if (!StartOrderPending(control)) return then(true);
  server::ServerTrace("NC: controller %u: a search waits for a cycle start given before it",
                      control.controlIndex());
  return WaitOutErrandsThen(control, std::move(then));
}

bool WaitOutStartOrder(NcControl& control) {
  automation::NestedWaits here;
  bool served = false;
  (void)WaitOutStartOrderThen(control, [&served](bool s) {
    served = s;
    return automation::S_OK;
  });
  return served;
}

automation::HRESULT ExecuteOperatorCommandThen(NcControl& control, int32_t id, int32_t iv,
                                               double fv, const char* text,
                                               std::function<automation::HRESULT(bool)> then) {
  NcControlActions& actions = ControlActions(control);
  if (id == kOperatorCycleStart) {
    return StartApart(control, actions, [then = std::move(then)] { return then(true); });
  }
  if (IsSearch(id)) {
    // A search may ask its client a question, which no errand may do: it
    // waits for a start given before it, and what followed that, on the
    // serving thread (else its ring reset could overtake the start and drop
    // it); then it is made there.
    return WaitOutStartOrderThen(
        control, [&control, &actions, id, iv, fv, copy = std::string(text != nullptr ? text : ""),
                  has_text = text != nullptr, then = std::move(then)](bool served) {
          if (!served) return then(true);
          ControlCommandPort port(control, actions);
          return then(DispatchOperatorCommand(actions.actions(), port, id, iv, fv,
                                              has_text ? copy.c_str() : nullptr));
        });
  }
  if (StartOrderPending(control)) {
    // After the start, in the order asked (a feed hold, a mode change, a
    // reset given after it must not reach the card first).
    return InStartOrderThen(
        control, "an operator command given during a cycle start",
        [&control, &actions, id, iv, fv] {
          ControlCommandPort port(control, actions);
          return DispatchOperatorCommand(actions.actions(), port, id, iv, fv, nullptr) ? 1 : 0;
        },
        [then = std::move(then)](bool ended, int handled) {
          // (Handled unless the server's end came first.)
          return then(!ended || handled != 0);
        });
  }
  if (id == kOperatorRewind) {
    // The rewind works with the card under the program locks: apart from
    // the serving thread. Its result is the error list's to tell.
    return RunErrandThen(
        control, "the operator's rewind", [&actions] { return actions.actions().RewindAll(); },
        [then = std::move(then)](const ErrandEnd&) { return then(true); });
  }
  ControlCommandPort port(control, actions);
  return then(DispatchOperatorCommand(actions.actions(), port, id, iv, fv, text));
}

bool ExecuteOperatorCommand(NcControl& control, int32_t id, int32_t iv, double fv,
                            const char* text) {
  automation::NestedWaits here;
  bool handled = false;
  (void)ExecuteOperatorCommandThen(control, id, iv, fv, text, [&handled](bool h) {
    handled = h;
    return automation::S_OK;
  });
  return handled;
}

}  // namespace zimo::nc
