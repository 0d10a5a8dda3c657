// Per-axis readings for clients: all axes homed, path speed, and a work
// offset taken from where the axis stands now (asked first).
#pragma once

#include <cstdint>

#include "nc/translator/axes.h"
#include "nc/translator/control_tables.h"

namespace zimo::nc {

// What the velocity needs of the card beyond NcCardSide.
class NcVelocityCard {
 public:
  virtual ~NcVelocityCard() = default;
  // The feed-rate mode bit of cs's program status.
  virtual bool FeedRateMode(unsigned cs) = 0;
  // The root of the summed squares of the motors' velocities, each divided
  // by its scale (ZimoDPRVectorVelocity).
  virtual double VectorVelocity(unsigned count, const uint32_t* motors, const double* scales) = 0;
};

// 1 when every axis is homed (the spindle counts as homed).
bool AllAxesHomed(NcCardSide& card, const NcAxisTable& axes);

// Over the X, Y and Z axes of cs that exist: each scale is the axis's
// counts per unit (absolute) in feed-rate mode, else the counts per unit
// of the unit the metric-input switch selects.
double GetVectorVelocity(NcVelocityCard& card, const NcAxisTable& axes, unsigned cs,
                         bool metric_input);

// What the offset setting reads of the controller.
struct NcWorkOffsetContext {
  bool spranCard = false;
  // Tool length compensation active in cs, and the current tool's length
  // (in the Z axis's units).
  bool toolLengthActive = false;
  double currentToolLength = 0.0;
};

// Sets offset `kind` of the axis `letter` of cs to its machine position
// (plus the motor's bias on older cards; minus the current tool's length for
// Z under tool length compensation), in the axis's units, once the operator
// confirms. Refused with a notice while a program is not stopped or when the
// axis is not homed. 1 when changed.
int AutoSetWorkOffset(NcControlTables& t, unsigned cs, char letter, int kind,
                      const NcWorkOffsetContext& context);

}  // namespace zimo::nc
