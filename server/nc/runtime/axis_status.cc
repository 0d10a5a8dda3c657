/*
 * Answers client questions about axes: whether every listed axis is homed, the path speed of the
 * X, Y and Z motors, and a work offset taken from an axis's machine position. The velocity hands
 * up to three motor and scale pairs to the card in one call. The offset setter checks program stop
 * and homing before it reads the position.
 */
#include "nc/runtime/axis_status.h"

#include <cmath>
#include <string>

#include "nc/language/messages.h"
#include "nc/translator/offsets.h"

namespace zimo::nc {

namespace {

constexpr uint32_t kMsgProgramNotStopped = 0x40110028;
constexpr uint32_t kMsgHomeBeforeOffset = 0x40110021;

}  // namespace

bool AllAxesHomed(NcCardSide& card, const NcAxisTable& axes) {
  // The loop also stops at kMaxAxes, so a count larger than the table reads no entry past it.
  for (int i = 0; i < axes.count && i < kMaxAxes; ++i) {
    if (!IsAxisHomed(card, &axes.axes[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

double GetVectorVelocity(NcVelocityCard& card, const NcAxisTable& axes, unsigned cs,
                         bool metric_input) {
  uint32_t motors[3];
  double scales[3];
  unsigned n = 0;
  const bool feed_rate_mode = card.FeedRateMode(cs);
  for (char letter : {'X', 'Y', 'Z'}) {
    const NcAxis* a = axes.FindLetter(cs, letter);
    if (a == nullptr) continue;
    const double ppu = std::fabs(a->pulsePerUnit);
    double scale = ppu;
    if (!feed_rate_mode && ppu != 0.0) {
      // Outside feed-rate mode, one count's length is converted into the unit metric_input selects
      // and then inverted, giving counts per input unit; a zero ppu keeps the scale at 0.
      scale = 1.0 / ConvertUnits(1.0 / ppu, metric_input, a->metricUnits);
    }
    motors[n] = a->motorIndex;
    scales[n] = scale;
    ++n;
  }
  // With none of X, Y or Z in cs, the card is not asked and the speed is 0.
  return n == 0 ? 0.0 : card.VectorVelocity(n, motors, scales);
}

int AutoSetWorkOffset(NcControlTables& t, unsigned cs, char letter, int kind,
                      const NcWorkOffsetContext& context) {
  // Only coordinate systems 0 and 1 are served; missing tables refuse without a notice.
  if (cs > 1 || t.card == nullptr || t.axes == nullptr) return 0;
  NcCardSide& card = *t.card;
  if (card.ProgramMode(cs) != 0) {
    card.NotifyMessage(kMsgProgramNotStopped, FormatNcMessage(kMsgProgramNotStopped));
    return 0;
  }
  const NcAxis* a = t.axes->FindLetter(cs, letter);
  if (a == nullptr) return 0;
  if (!IsAxisHomed(card, a)) {
    const std::string l(1, a->letter);
    card.NotifyMessage(kMsgHomeBeforeOffset, FormatNcMessage(kMsgHomeBeforeOffset, {l}));
    return 0;
  }
  double value =
      GetAxisPosition(card, *t.axes, cs, static_cast<int>(a->addressCode), kPosMachine);
  if (!context.spranCard) value += card.BiasPosition(a->motorIndex, a->pulsePerUnit);
  if (a->letter == 'Z' && context.toolLengthActive) value -= context.currentToolLength;
  return ChangeOffsetWithConfirmation(t, cs, a->letter, kind, value, a->metricUnits);
}

}  // namespace zimo::nc
