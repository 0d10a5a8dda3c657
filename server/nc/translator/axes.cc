/*
 * Builds each axis record from its settings section, declares the axis and its motor to the card,
 * turns values into display text and reads the axis's positions and status back from the card.
 * InitAxis runs ReadAxisSettings and then BuildAxisFormats, because the display formats are made
 * from the format fields that the settings supply; SetAxisFormatDigits changes a format and
 * rebuilds them the same way. NcAxisTable's slot array maps a coordinate system and an address
 * code to an entry of axes. UpdateAxisPosition refreshes an axis's position array, and
 * GetAxisPosition reads from it.
 */
#include "nc/translator/axes.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "nc/translator/settings_store.h"

namespace zimo::nc {
namespace {

constexpr double kMmPerInch = 25.4;
// This is 1/25.4.
constexpr double kInchPerMm = 0.03937007874015748;
// Turns a rate per minute into a rate per millisecond. For example, 300 units/min at 1000 pulses
// per unit is 300000/60000 = 5 pulses per ms.
constexpr double kPerMinuteToPerMs = 1.0 / 60000.0;

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[160];
  // Most texts fit into 160 bytes in one pass. A negative result from snprintf gives an empty
  // string.
  const int n = std::snprintf(text, sizeof text, format, args...);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof text) return std::string(text, n);
  // When the text is longer, it is printed a second time into a buffer of n+1 bytes. The resize
  // then drops the terminating null.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), format, args...);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// std::fmod keeps the sign of v: 370 gives 10, but -30 stays -30.
double Rotary360(double v) { return std::fmod(v, 360.0); }

// A rotary axis always uses the degree format, whatever `metric` is.
const std::string& ChosenFormat(const NcAxis& a, bool metric) {
  if (a.Rotary()) return a.formatDeg;
  return metric ? a.formatMm : a.formatInch;
}

// This non-const twin lets SetAxisFormatDigits assign to the same field that the reader picks.
std::string& ChosenFormat(NcAxis& a, bool metric) {
  if (a.Rotary()) return a.formatDeg;
  return metric ? a.formatMm : a.formatInch;
}

// A display format such as "9.3" is put into a printf format: only digits and
// one point are kept, so a stored text cannot bring conversions of its own.
std::string SafeFormat(const std::string& f) {
  std::string out;
  bool point = false;
  for (char c : f) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      out += c;
    } else if (c == '.' && !point) {
      out += c;
      point = true;
    } else {
      // Stops at the first other character. "9.3x" gives "9.3", "1.2.3" gives "1.2", and an empty
      // text gives "", which leaves a plain "%f".
      break;
    }
  }
  return out;
}

}  // namespace

// Codes 0..8 are the columns of the table's slot and origin arrays. S gets 24, which is outside
// that range, so UpdateAxisPosition skips the spindle.
uint32_t AxisAddressCode(char letter) {
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'A': return 0;
    case 'B': return 1;
    case 'C': return 2;
    case 'X': return 3;
    case 'Y': return 4;
    case 'Z': return 5;
    case 'U': return 6;
    case 'V': return 7;
    case 'W': return 8;
    case 'S': return kSpindleAddress;
    default: return 3;
  }
}

bool InitAxis(NcCardSide& card, const NcSettings& settings, NcAxis* axis, unsigned cs,
              char letter) {
  axis->coordSys = cs;
  axis->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // For example, letter 'x' in coordinate system 1 gives the section "AxisX1".
  axis->section = Format("Axis%c%u", axis->letter, cs);
  axis->combinedLetter = axis->letter;
  axis->displayCombined = false;
  axis->reserved = 0;

  bool enabled = false;
  settings.GetBool(axis->section, "Enabled", &enabled, false);
  // A missing Motor entry keeps 0xFFFFFFFF. As int32 this is -1, so the axis is rejected like a
  // disabled one.
  uint32_t motor = 0xFFFFFFFFu;
  settings.GetLong(axis->section, "Motor", &motor, 0xFFFFFFFFu);
  const auto signed_motor = static_cast<int32_t>(motor);
  // On rejection, only coordSys, letter, section and the combined fields have been written.
  if (!enabled || signed_motor < 0 || signed_motor > 7) return false;

  // The card's motor numbers run from 1, and motorIndex stays 0-based. Motor 2 gives motorNumber
  // 3.
  axis->motorNumber = motor + 1;
  axis->motorIndex = motor;
  axis->addressCode = AxisAddressCode(axis->letter);
  axis->position.fill(0.0);
  ReadAxisSettings(settings, axis);
  BuildAxisFormats(axis);
  // The I-variable is motorNumber*100+69, so motorNumber 3 reads I369. The card value is narrowed
  // to 16 bits.
  axis->outputLimit =
      static_cast<uint16_t>(card.GetIVariable(axis->motorNumber * 100 + 69, 32767));
  return true;
}

void ReadAxisSettings(const NcSettings& settings, NcAxis* a) {
  const std::string& s = a->section;
  // The letter S is always a spindle, and only other letters read isSpindle.
  if (a->letter == 'S') {
    a->isSpindle = 1;
  } else {
    settings.GetLong(s, "isSpindle", &a->isSpindle, 0);
  }
  settings.GetBool(s, "display", &a->display, true);
  settings.GetBool(s, "displayCombined", &a->displayCombined, false);
  std::string combined;
  settings.GetText(s, "axisCharCombined", &combined, 10, std::string(1, a->letter));
  // An empty combined text leaves combinedLetter as '\0'.
  a->combinedLetter = combined.empty() ? '\0' : combined[0];
  settings.GetDouble(s, "inpositionBand", &a->inpositionBand, 0.025);
  settings.GetDouble(s, "maxRapid", &a->maxRapid, 300.0);
  settings.GetDouble(s, "maxFeed", &a->maxFeed, 200.0);
  settings.GetDouble(s, "fatalFollow", &a->fatalFollow, 0.025);
  settings.GetDouble(s, "warnFollow", &a->warnFollow, 0.015);
  settings.GetDouble(s, "jogSpeedLow", &a->jogSpeed[0], 5.0);
  settings.GetDouble(s, "jogSpeedMedLow", &a->jogSpeed[1], 10.0);
  settings.GetDouble(s, "jogSpeedMed", &a->jogSpeed[2], 20.0);
  settings.GetDouble(s, "jogSpeedMedHi", &a->jogSpeed[3], 50.0);
  settings.GetDouble(s, "jogSpeedHi", &a->jogSpeed[4], 100.0);
  settings.GetLong(s, "precision", &a->precision, 6);
  settings.GetDouble(s, "pulsePerUnit", &a->pulsePerUnit, 1000.0);
  settings.GetBool(s, "FRAX", &a->feedRateAxis, true);
  settings.GetBool(s, "metricUnits", &a->metricUnits, false);
  settings.GetText(s, "format_mm", &a->formatMm, 10, "9.3");
  settings.GetText(s, "format_in", &a->formatInch, 10, "9.4");
  settings.GetText(s, "format_deg", &a->formatDeg, 10, "9.3");
  settings.GetLong(s, "spindleMaxLimit", &a->spindleMaxLimit, 6000);
  settings.GetLong(s, "spindleMaxRpm", &a->spindleMaxRpm, 1000);
  settings.GetDouble(s, "spindleRatio", &a->spindleRatio, 1.0);
}

void BuildAxisFormats(NcAxis* a) {
  // For cs 0, letter X and format "9.3", the result is "1X%9.3f". The "%%" becomes the single
  // percent sign of the later conversion.
  const unsigned n = a->coordSys + 1;
  a->displayDeg = Format("%u%c%%%sf", n, a->letter, SafeFormat(a->formatDeg).c_str());
  a->displayMm = Format("%u%c%%%sf", n, a->letter, SafeFormat(a->formatMm).c_str());
  a->displayInch = Format("%u%c%%%sf", n, a->letter, SafeFormat(a->formatInch).c_str());
  a->unitDeg = "DEG";
  a->unitMm = "MM";
  a->unitInch = "IN";
}

NcAxis* NcAxisTable::FindAt(unsigned cs, int address) {
  // Returns null for a coordinate system above 1, an address outside 0..8, a slot of -1 or an
  // index past count.
  if (cs > 1 || address < 0 || address > 8) return nullptr;
  const int i = slot[cs][address];
  return i < 0 || i >= count ? nullptr : &axes[i];
}

const NcAxis* NcAxisTable::FindLetter(unsigned cs, char letter) const {
  if (cs > 1) return nullptr;
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Searches only the first count entries, ignoring case. The first match wins.
  for (int i = 0; i < count; ++i) {
    if (axes[i].coordSys == cs && axes[i].letter == up) return &axes[i];
  }
  return nullptr;
}

void GetAxisFormatText(const NcAxisTable& table, unsigned cs, char letter, std::string* text,
                       bool metric) {
  const NcAxis* a = table.FindLetter(cs, letter);
  if (a == nullptr) return;
  *text = Format("%c%%%sf", a->letter, ChosenFormat(*a, metric).c_str());
}

int GetAxisFormatDigits(const NcAxisTable& table, unsigned cs, char letter, unsigned* width,
                        unsigned* decimals, bool metric) {
  const NcAxis* a = table.FindLetter(cs, letter);
  if (a == nullptr) return 0;
  // "9.3" yields 2, while "9" yields 1 and leaves decimals untouched. An empty text makes sscanf
  // return EOF, which is reported as 0.
  const int n = std::sscanf(ChosenFormat(*a, metric).c_str(), "%u.%u", width, decimals);
  return n < 0 ? 0 : n;
}

bool SetAxisFormatDigits(NcAxisTable& table, NcSettings& settings, unsigned cs, char letter,
                         unsigned width, unsigned decimals, bool metric) {
  const NcAxis* found = table.FindLetter(cs, letter);
  if (found == nullptr) return false;
  // FindLetter returns a const pointer, so the writable entry is found again by its offset from
  // the array start.
  NcAxis& a = table.axes[static_cast<std::size_t>(found - table.axes.data())];
  std::string text = Format("%u.%u", width, decimals);
  if (text.size() > 9) text.resize(9);  // the format field holds nine characters
  ChosenFormat(a, metric) = text;
  // The settings key follows the same choice as ChosenFormat, so the stored field and the changed
  // field match.
  const char* name = a.Rotary() ? "format_deg" : (metric ? "format_mm" : "format_in");
  settings.SetText(a.section, name, text);
  // Rebuilding makes FormatAxisValue use the new digits at once.
  BuildAxisFormats(&a);
  return true;
}

// Values are held in the axis's own unit. For example, an inch axis shown metric turns 1.0 into
// 25.4, which prints as "1X   25.400" with "1X%9.3f". Rotary values are never converted.
std::string FormatAxisValue(const NcAxis& axis, double value, bool metric) {
  if (axis.Rotary()) return Format(axis.displayDeg.c_str(), value);
  if (metric) {
    if (!axis.metricUnits) value *= kMmPerInch;
    return Format(axis.displayMm.c_str(), value);
  }
  if (axis.metricUnits) value *= kInchPerMm;
  return Format(axis.displayInch.c_str(), value);
}

void DefineAxis(NcCardSide& card, const NcAxis& a) {
  // A spindle with letter S is defined in coordinate system 4 as an X axis. Any other axis goes
  // into coordSys+1 under its own letter, for example "&1#3->1000.000000X".
  if (a.isSpindle == 1 && a.letter == 'S') {
    card.SendCommand(Format("&4#%d->%lf%c", static_cast<int>(a.motorNumber), a.pulsePerUnit, 'X'));
  } else {
    card.SendCommand(Format("&%u#%d->%lf%c", a.coordSys + 1, static_cast<int>(a.motorNumber),
                            a.pulsePerUnit, a.letter));
  }
  card.Pause(30);
}

void SetAxisMaxSpeed(NcCardSide& card, const NcAxis& a, double units_per_minute) {
  // 300 units/min at 1000 pulses per unit writes 5 into I(m)16. The magnitude is taken, so a
  // negative speed gives the same limit.
  card.SendCommand(Format("i%d16=%lf", static_cast<int>(a.motorNumber),
                          std::fabs(units_per_minute * a.pulsePerUnit * kPerMinuteToPerMs)));
}

void SetAxisJogSpeed(NcCardSide& card, const NcAxis& a, double units_per_minute) {
  // Unlike the maximum speed, the sign of the jog speed is kept.
  card.SendCommand(Format("i%d22=%f", static_cast<int>(a.motorNumber),
                          units_per_minute * a.pulsePerUnit * kPerMinuteToPerMs));
}

void SetupAxisMotor(NcCardSide& card, const NcAxis& a) {
  const int m = static_cast<int>(a.motorNumber);
  const double s = a.pulsePerUnit;
  // "close" is sent before any of the motor's I-variables.
  card.SendCommand("close");
  card.SendCommand(Format("i%d00=1", m));
  card.SendCommand(Format("i%d06=0", m));
  // Following-error limits are scaled by 16 pulses. A fatal limit of 0.025 at 1000 pulses per unit
  // gives 400.
  card.SendCommand(Format("i%d11=%lf", m, std::fabs(a.fatalFollow * s * 16)));
  card.SendCommand(Format("i%d12=%lf", m, std::fabs(a.warnFollow * s * 16)));
  SetAxisMaxSpeed(card, a, a.maxRapid);
  SetAxisJogSpeed(card, a, a.jogSpeed[0]);
  if (a.Rotary()) {
    // A rotary axis gets the pulses of one turn, for example 1000*360 = 360000. A linear axis gets
    // 0.
    card.SendCommand(Format("i%d27=%lf", m, s * 360));
  } else {
    card.SendCommand(Format("i%d27=0", m));
  }
  card.SendCommand(Format("i%d28=%lf", m, std::fabs(a.inpositionBand * s * 16)));
}

void StopAxisJog(NcCardSide& card, const NcAxis* a) {
  // A null axis does nothing.
  if (a == nullptr) return;
  card.SendCommand(Format("#%dJ/", static_cast<int>(a->motorNumber)));
}

void SetMasterScale(NcCardSide& card, const NcAxis& a, int mode, double ratio) {
  const unsigned m = a.motorNumber;
  // The ratio is held at one pulse per unit or more. At 1000 pulses per unit the floor is 0.001,
  // so ratio*pulsePerUnit is never below 1.
  const double least = 1.0 / a.pulsePerUnit;
  if (ratio < least) ratio = least;
  // For example, mode 1 with ratio 0.002 on motor 3 gives "I307=I308*2.000000". Any other mode
  // copies I308 unscaled.
  const std::string text = mode == 1 ? Format("I%u07=I%u08*%f", m, m, ratio * a.pulsePerUnit)
                                     : Format("I%u07=I%u08", m, m);
  card.SendCommand(text);
  // The same text is also handed to StoreChange.
  card.StoreChange(text);
}

void JogAxis(NcCardSide& card, NcAxisTable& table, const NcAxis& a, char direction) {
  // The motion command goes only in operation mode 1 and while MotorMotion reports 0. The bit step
  // below covers only the four listed directions.
  if (table.operationMode == 1 && card.MotorMotion(a.motorIndex) == 0) {
    card.SendCommand(Format("#%dJ%c", static_cast<int>(a.motorNumber), direction));
  }
  unsigned bit = 0;
  switch (direction) {
    case '+': bit = 7; break;
    case '-': bit = 8; break;
    case '/': bit = 9; break;
    case '=': bit = 10; break;
    default: return;
  }
  // When the panel block already carries the request bit, the command block is left alone.
  if (card.GetDprBit(kDprPanelBlock + kDprJogWordOffset, bit)) return;
  // Dword 8/4 = 2 of the copy is kept in step with the bit set in the card's command block.
  table.commandCopy[kDprJogWordOffset / 4] |= 1u << bit;
  card.SetDprBit(kDprCommandBlock + kDprJogWordOffset, bit, true);
}

bool IsAxisHomed(NcCardSide& card, const NcAxis* a) {
  if (a == nullptr) return false;
  // The spindle always counts as homed.
  if (a->letter == 'S') return true;
  return card.HomeComplete(a->motorIndex);
}

uint32_t GetAxisStatusBits(NcCardSide& card, const NcAxis& a) {
  uint32_t servo = 0, status = 0;
  bool older = false;
  card.MotorStatusWords(a.motorIndex, &servo, &status, &older);
  // Bytes of the servo word: S0 its bits 8-15, S1 its bits 16-23; S2 the low
  // 16 bits of the motor status word.
  const uint32_t s0 = (servo >> 8) & 0xFF, s1 = (servo >> 16) & 0xFFFF, s2 = status & 0xFFFF;
  const auto bit = [](uint32_t w, unsigned n) { return (w >> n) & 1u; };
  const bool activated = bit(s1, 7) != 0;
  // For example, with servo bit 23 (s1 bit 7) set and status 0x2, r becomes 2. Status bit 10 is
  // clear, so bit 3 is added and r becomes 10.
  uint32_t r = activated ? 0 : 1;
  if (bit(s2, 1)) r = activated ? 2 : 3;
  r |= bit(s2, 2) << 2;
  r |= (bit(s2, 10) ^ 1u) << 3;
  r |= bit(s2, 11) << 4;
  r |= bit(s1, 6) << 5;
  r |= bit(s1, 5) << 6;
  r |= bit(s1, 2) << 7;
  r |= bit(s2, 3) << 8;
  r |= bit(s0, 6) << 10;
  r |= bit(s2, 8) << 11;
  r |= bit(s2, 5) << 12;
  r |= bit(s2, 6) << 13;
  // Bit 9 comes only from cards reported as older, when their status bit 14 is clear.
  if (older && bit(status, 14) == 0) r |= 1u << 9;
  return r;
}

void UpdateAxisPosition(NcCardSide& card, NcAxisTable& table, unsigned cs, int address) {
  NcAxis* a = table.FindAt(cs, address);
  // The spindle's code 24 ends here.
  if (a == nullptr || a->addressCode > 8) return;
  const bool rotary = a->Rotary();
  const bool diameter =
      table.machineType == kMachineLathe && table.diameterProgramming && a->letter == 'X';
  // The origin is stored as float and widened to double here.
  const double r = table.origin[cs][static_cast<std::size_t>(address)];
  const unsigned k = a->motorIndex;
  const double s = a->pulsePerUnit;

  const uint32_t mode = card.GetDprBits(kDprPanelBlock, 4, 4);
  double b = card.BiasPosition(k, s);
  if (rotary) b = Rotary360(b);
  const double h = card.MasterPosition(k, s);
  const double n = card.NetActualPosition(k, s);

  // For example, net 10, bias 2 and master 1 give machine 9. Absolute is then 9+2-1 = 10, the net
  // position. With origin 4, relative is 5. A lathe's X under diameter programming reports 20 and
  // 10.
  double machine = n - b + h;
  if (rotary) machine = Rotary360(machine);
  // In manual mode, the commanded position comes from the motor plus the bias, and the distance to
  // go is 0. Otherwise it comes from the coordinate system's commanded value for this letter.
  double commanded = mode == kModeManual ? card.MotorCommandedPosition(k, s) + b
                                         : card.CommandedPosition(cs, a->letter);
  if (rotary) commanded = Rotary360(commanded);
  double absolute = machine + b - h;
  if (diameter) absolute *= 2;
  double relative = machine - r;
  if (diameter) relative *= 2;

  a->position[kPosMachine] = machine;
  a->position[kPosCommanded] = commanded;
  a->position[kPosAbsolute] = absolute;
  a->position[kPosDistanceToGo] = mode == kModeManual ? 0.0 : commanded - absolute;
  a->position[kPosFollowingError] = card.FollowingError(k, s);
  a->position[kPosRelative] = relative;
}

void UpdateAllAxisPositions(NcCardSide& card, NcAxisTable& table) {
  // Covers at most two coordinate systems. Empty slots are skipped inside UpdateAxisPosition.
  for (unsigned cs = 0; cs < table.numCoordSys && cs < 2; ++cs) {
    for (int address = 0; address <= 8; ++address) UpdateAxisPosition(card, table, cs, address);
  }
}

double GetAxisPosition(NcCardSide& card, NcAxisTable& table, unsigned cs, int address,
                       int kind) {
  NcAxis* a = table.FindAt(cs, address);
  if (a == nullptr || kind < 0 || kind > kPosFollowingError) return 0.0;
  // Only this one axis is refreshed before its value is read.
  UpdateAxisPosition(card, table, cs, address);
  return a->position[static_cast<std::size_t>(kind)];
}

}  // namespace zimo::nc
