// The operator's actions of one NC controller: NcOperatorActions over the
// controller's card (its words through the library), copies, locks, axes,
// settings and program buffers. Built with the controller (before its open)
// and kept while the controller may call its hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "nc/runtime/library_words.h"
#include "nc/runtime/operator_actions.h"

namespace zimo::nc {

class NcControl;

// The card words of the card the controller is bound to (looked up at each
// access, so the words follow every open).
class NcControlWordCard : public NcWordCard {
 public:
  explicit NcControlWordCard(NcControl& control) : control_(control) {}
  uint32_t ReadBits(uint32_t offset, unsigned first, unsigned count) override;
  void WriteBits(uint32_t offset, unsigned first, unsigned count, uint32_t value) override;
  uint32_t ReadDword(uint32_t offset) override;
  void WriteDword(uint32_t offset, uint32_t value) override;
  void WriteWord(uint32_t offset, uint16_t value) override;
  float ReadFloat(uint32_t offset) override;
  void WriteFloat(uint32_t offset, float value) override;
  bool ReadMemory(uint32_t offset, void* destination, uint32_t length) override;

 private:
  NcLibraryWords Card();
  NcControl& control_;
};

// NcActionsPort over the controller's public state.
class NcControlActionsPort : public NcActionsPort {
 public:
  explicit NcControlActionsPort(NcControl& control) : control_(control) {}

  bool RotaryBufferOpen() override;
  bool RotaryResetPending() override;
  bool ErrandUnderWay() override;
  bool Closed() override;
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
};

class NcControlActions {
 public:
  explicit NcControlActions(NcControl& control);
  NcControlActions(const NcControlActions&) = delete;
  NcControlActions& operator=(const NcControlActions&) = delete;

  NcOperatorActions& actions() { return actions_; }
  NcControlActionsPort& port() { return port_; }
  // A client's cycle start at work apart from the server's serving thread,
  // and the operator's commands and settings given after it, counted until
  // made (by the server's commands, which order what follows behind them).
  std::atomic<int>& startOrder() { return startOrder_; }

  // The controller's hooks through these actions: the card set-up's panel
  // steps and origin clearing, probing's jog selection, and the monitor's
  // kill and abort. Installed before the open; the actions must outlive
  // the controller's use of them (or the hooks be cleared).
  void InstallHooks(NcControl& control);

 private:
  static NcActionsSetup MakeSetup(NcControl& control, NcWordCard& words,
                                  NcActionsPort& port);

  NcControlWordCard words_;
  NcControlActionsPort port_;
  NcOperatorActions actions_;
  std::atomic<int> startOrder_{0};
};

}  // namespace zimo::nc
