// The operator's actions of one open NC controller: NcOperatorActions over
// the controller's card (its words through the library), copies, locks,
// axes, settings and program buffers. Built once the controller is open (it
// reads the controller's device number then) and dropped before it closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "nc/runtime/library_words.h"
#include "nc/runtime/operator_actions.h"

namespace zimo::nc {

class NcControl;

// NcActionsPort over the controller's public state.
class NcControlActionsPort : public NcActionsPort {
 public:
  explicit NcControlActionsPort(NcControl& control) : control_(control) {}

  // Cycle start's part time (the counters live beside the controller).
  void set_start_part(std::function<void()> hook) { startPart_ = std::move(hook); }

  bool RotaryBufferOpen() override;
  uint32_t CardType() override;
  bool Spran() override;
  const NcAxis* SelectedAxis() override;
  bool AnyProgramRunning() override;
  bool CurrentProgram(unsigned cs, bool* called, std::string* path) override;
  uint32_t CardProgramLine(unsigned cs) override;
  bool RewindProgram(unsigned cs) override;
  bool LogStarts() override;
  void RecordMessage(uint32_t id, const std::string& text) override;
  void SendMessage(uint32_t id, const std::string& text) override;
  void StartPart() override;

 private:
  NcControl& control_;
  std::function<void()> startPart_;
};

class NcControlActions {
 public:
  explicit NcControlActions(NcControl& control);
  NcControlActions(const NcControlActions&) = delete;
  NcControlActions& operator=(const NcControlActions&) = delete;

  NcOperatorActions& actions() { return actions_; }
  NcControlActionsPort& port() { return port_; }

  // The card set-up's panel steps and origin clearing through these
  // actions (the controller's hooks panel_defaults and clear_origins).
  void InstallHooks(NcControl& control);

 private:
  static NcActionsSetup MakeSetup(NcControl& control, NcWordCard& words,
                                  NcActionsPort& port);

  NcLibraryWords words_;
  NcControlActionsPort port_;
  NcOperatorActions actions_;
};

}  // namespace zimo::nc
