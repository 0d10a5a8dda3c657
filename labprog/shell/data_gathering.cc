/*
 * Prepares the card's data gathering and keeps the user's choice of channels. A fixed table of
 * twelve channels gives each one its bit, the set-up line for its source and its display name,
 * with other sources and names for the magnetic levitation plant. SetupDataGathering sends the
 * period, every source and the channel mask, stopping at the first unanswered line.
 * GatherSelection holds a pending mask, rebuilds its selected and available lists from it after
 * each change, and writes the mask and period into the configuration only on Ok.
 */
#include "labprog/data_gathering.h"

#include <cmath>
#include <optional>

#include "labprog/checks.h"
#include "ui/form_language.h"
#include "run_support.h"

namespace zimo::labprog {
namespace {

// One servo cycle of the card, in seconds.
constexpr double kServoCycle = 0.000884;

struct Channel {
  int32_t bit;
  const char* source;
  const char* name;
  const char* levitation_source;  // nullptr: the plant does not offer it
  const char* levitation_name;
};

// One bit per channel, in rising bit order; each source string is sent to the card exactly as
// written.
constexpr Channel kChannels[] = {
    {0x1, "I21=$8000DC", "Commanded Position 1", "I21=$8000DC", "Commanded Position 1"},
    {0x2, "I22=$80002B", "Encoder 1 Position", "I22=$80011B", "Sensor 1 Position"},
    {0x4, "I23=$800067", "Encoder 2 Position", "I23=$800157", "Sensor 2 Position"},
    {0x8, "I24=$8000A3", "Encoder 3 Position", nullptr, nullptr},
    {0x10, "I25=$80140A", "Variable Q10", "I25=$80140A", "Variable Q10"},
    {0x20, "I26=$80140B", "Variable Q11", "I26=$80140B", "Variable Q11"},
    {0x40, "I27=$80140C", "Variable Q12", "I27=$80140C", "Variable Q12"},
    {0x80, "I28=$80140D", "Variable Q13", "I28=$80140D", "Variable Q13"},
    {0x100, "I29=$800064", "Commanded Position 2", "I29=$800064", "Commanded Position 2"},
    {0x200, "I30=$8000df", "Encoder 4 Position", nullptr, nullptr},
    {0x400, "I31=$00C003", "Control Effort 1", "I31=$00C003", "Control Effort 1"},
    {0x800, "I32=$00C002", "Control Effort 2", "I32=$00C002", "Control Effort 2"},
};

constexpr int16_t kMagneticLevitation = 11;

}  // namespace

bool SetupDataGathering(LabProgram& program) {
  CommandPath& link = program.Link;
  // Offline, nothing is sent and the set-up counts as done.
  if (link.OnlineFlag != -1) return true;
  // Each line waits for its answer; one the card left unanswered stops the
  // set-up (a fresh reply each time, so a stale one is never taken for it).
  const auto send = [&link](const std::string& command) {
    return run_support::SendAnswered(link, command);
  };
  const ExperimentConfiguration& c = program.Config;
  // The period counts servo cycles: with Ts 0.00884 s and GatherPeriod 2 it sends I19=20 (10
  // cycles per sample times 2); a GatherPeriod of zero or less sends no I19.
  if (c.GatherPeriod > 0 && !send("I19=" + ui::Str(c.Ts / kServoCycle * c.GatherPeriod))) {
    return false;
  }
  // The sources are the card's for every plant but the two sensors of the
  // magnetic levitation plant.
  const bool levitation = c.ApparatusCode == kMagneticLevitation;
  for (const Channel& channel : kChannels) {
    // Only bits 0x2 and 0x4 take the levitation source, so the null sources of 0x8 and 0x200 are
    // never sent.
    const bool sensor = channel.bit == 0x2 || channel.bit == 0x4;
    if (!send(levitation && sensor ? channel.levitation_source : channel.source)) return false;
  }
  return send("I20=" + ui::Str(static_cast<int64_t>(c.WhatToGather & kAllGatherChannels)));
}

std::string GatherChannelName(int32_t bit, bool magnetic_levitation) {
  for (const Channel& channel : kChannels) {
    if (channel.bit != bit) continue;
    const char* name = magnetic_levitation ? channel.levitation_name : channel.name;
    // A channel the levitation plant lacks gives "", and so does a bit found in no row.
    return name != nullptr ? name : "";
  }
  return "";
}

int32_t GatherChannelBit(std::string_view name) {
  for (const Channel& channel : kChannels) {
    // Either name matches, and the first row that matches wins; an unknown name gives 0, so Add or
    // Delete with it leaves the mask unchanged.
    if (name == channel.name ||
        (channel.levitation_name != nullptr && name == channel.levitation_name)) {
      return channel.bit;
    }
  }
  return 0;
}

GatherSelection::GatherSelection(LabProgram& program)
    : program_(program),
      magnetic_levitation_(ui::Val(program.ApparatusTag) == kMagneticLevitation),
      pending_(program.Config.WhatToGather),
      period_text_(ui::CStr(program.Config.GatherPeriod)) {
  Fill();
}

void GatherSelection::Fill() {
  selected_.clear();
  choices_.clear();
  // Channel-bit order; "Control Effort 2" (0x800) comes last as the last bit.
  for (const Channel& channel : kChannels) {
    std::string name = GatherChannelName(channel.bit, magnetic_levitation_);
    // Channels with no name on this plant appear in neither list, so Ok drops their bits from the
    // mask.
    if (name.empty()) continue;
    if ((pending_ & channel.bit) != 0) {
      selected_.push_back({std::move(name), channel.bit});
    } else {
      // Available items carry bit 0; Add finds the bit again from the name.
      choices_.push_back({std::move(name), 0});
    }
  }
}

void GatherSelection::Add(int index) {
  // An index outside the list only beeps.
  if (index < 0 || index >= static_cast<int>(choices_.size())) {
    program_.Windows.Beep();
    return;
  }
  pending_ |= GatherChannelBit(choices_[index].name);
  Fill();
}

void GatherSelection::Delete(int index) {
  if (index < 0 || index >= static_cast<int>(selected_.size())) {
    program_.Windows.Beep();
    return;
  }
  pending_ &= ~GatherChannelBit(selected_[index].name);
  Fill();
}

bool GatherSelection::Ok(std::string_view period_text) {
  const double leading = ui::Val(period_text);
  const std::optional<int16_t> period =
      std::isfinite(leading) ? ui::CInt(leading) : std::optional<int16_t>();
  // A non-finite period, or one for which ui::CInt gives no value, is reported through
  // CheckValueInRange and leaves the configuration unchanged.
  if (!period) {
    // Refused as the whole-number fields of the other dialogs refuse.
    (void)CheckValueInRange(program_, std::isfinite(leading) ? static_cast<float>(leading) : INFINITY,
                            32767, 5);
    return false;
  }
  int32_t mask = 0;
  for (const Item& item : selected_) mask |= item.bit;
  program_.Config.WhatToGather = mask;
  program_.Config.GatherPeriod = *period;
  // Samples gathered under the old selection are no longer counted.
  program_.Data.SampleCount = 0;
  return true;
}

}  // namespace zimo::labprog
