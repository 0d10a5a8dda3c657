#include "library_ops.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "check_table.h"
#include "corvan/command_api.h"
#include "corvan/download_api.h"
#include "corvan/firmware_api.h"
#include "corvan/gather_api.h"
#include "corvan/rotary_api.h"
#include "corvan/tuning_api.h"
#include "corvan/varbuf_api.h"

namespace zimo::faultsweep::library {
namespace {

// Report lines of a download, collected for the error text.
std::string g_messages;

std::int32_t OnMessage(const char* text, std::int32_t) {
  if (!g_messages.empty()) g_messages += " | ";
  g_messages += text != nullptr ? text : "";
  return 1;
}

// The library's last error of the device, as a caller reads it.
std::string LastError(std::uint32_t device) {
  char text[512] = {};
  const std::int32_t code = ZimoGetErrorStrA(device, text, sizeof text);
  if (code <= 0) return std::string();
  return "error " + std::to_string(code) + ": " + text;
}

// What the caller sees: the result, the report lines and the last error.
Outcome Seen(std::uint32_t device, bool success) {
  Outcome out;
  out.success = success;
  out.error = g_messages;
  const std::string last = LastError(device);
  if (!last.empty()) out.error += (out.error.empty() ? "" : " | ") + last;
  g_messages.clear();
  return out;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A PLC program of `lines` body lines in its own buffer.
std::string PlcProgram(int plc, int lines) {
  std::string text = "OPEN PLC " + std::to_string(plc) + " CLEAR\n";
  for (int i = 0; i < lines; ++i) text += "P" + std::to_string(100 + i) + "=" + std::to_string(i) + "\n";
  return text + "CLOSE\n";
}

void Lines(cardsim::Card& card, std::initializer_list<const char*> lines) {
  for (const char* line : lines) card.Execute(line);
}

}  // namespace

void MotorCard(cardsim::Card& card) {
  Lines(card, {"I900=6527", "I901=0", "I902=3", "I10=3713707", "I183=$C001", "I904=0",
               "P999=100", "WY:$721,0"});
}

void RunningMotorCard(cardsim::Card& card) {
  MotorCard(card);
  card.StartServoClock(4.0);
}

void FeedbackTableCard(cardsim::Card& card) {
  Lines(card, {"I282=49174", "I202=$C00C", "I904=261", "I900=6525", "I902=3", "WY:$721,0",
               "I183=$C001", "P999=100"});
}

void RingCard(cardsim::Card& card) {
  for (int node = 0; node < 4; ++node) card.AddRingStation(node, node % 2 == 0 ? 1 : 2);
  Lines(card, {"I9=3"});
}

void BootstrapCard(cardsim::Card& card) { card.EnterBootstrap(); }

void QueryCard(cardsim::Card& card) {
  Lines(card, {"I10=3713707", "I11=1111", "I12=2222", "I13=3333"});
}

Outcome Query(std::uint32_t device, const std::string&) {
  // I10 and I12 as most programs ask (the answer's text, then the
  // transport's error code), I11 and I13 with the status word.
  std::string answers;
  bool plain = true;
  for (const char* question : {"I10", "I11", "I12", "I13"}) {
    char buffer[256] = {};
    std::string failed;
    if (plain) {
      (void)ZimoGetResponseA(device, buffer, sizeof buffer, question);
      const std::int32_t code = ZimoGetError(device);
      if (code != 0) failed = std::string(question) + ": error " + std::to_string(code);
    } else {
      const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, question);
      const std::uint32_t status = word & corvan::kStatusMask;
      if (status != corvan::kStatusAck) {
        char text[64];
        std::snprintf(text, sizeof text, "%s: status %08X (%s)", question, word,
                      status == corvan::kStatusTimeout     ? "time-out"
                      : status == corvan::kStatusCardError ? "card error"
                      : status == corvan::kStatusBadAck    ? "bad acknowledge"
                      : status == corvan::kStatusFailure   ? "failure"
                                                           : "no whole answer");
        failed = text;
      }
    }
    plain = !plain;
    std::string answer = buffer;
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n')) answer.pop_back();
    answers += (answers.empty() ? "" : " ") + answer;
    if (!failed.empty()) {
      // A program that checks stops there.
      Outcome out = Seen(device, false);
      out.error = failed + (out.error.empty() ? std::string() : " | " + out.error);
      out.result = answers;
      return out;
    }
  }
  Outcome out = Seen(device, true);
  out.result = answers;
  return out;
}

Outcome DownloadPlain(std::uint32_t device, const std::string& work) {
  const std::string path = work + "/plain.pmc";
  Write(path, PlcProgram(5, 12));
  const std::int32_t r = ZimoDownloadA(device, OnMessage, nullptr, nullptr, path.c_str(), 0, 0, 0, 1);
  return Seen(device, r == 1);
}

namespace {

// The report-gap row's download: its file's body, and what the progress
// handler's queries met, one word a report.
constexpr int kGapPlc = 5;
constexpr int kGapLines = 12;
std::uint32_t g_gap_device = 0;
std::string g_gap_reports;
std::string g_gap_failed;  // the first query neither refused nor answered right

// The handler asks the card's I10 at each report, as a program showing the
// card's state beside the progress does. While the card holds the
// download's buffer open the query must be refused (nothing sent, the
// device's last error saying why); else it is answered with the card's
// value (QueryCard's I10).
std::int32_t AskInReport(std::int32_t) {
  char reply[64] = {};
  const std::uint32_t word = ZimoGetResponseExA(g_gap_device, reply, sizeof reply, "I10");
  std::string seen;
  if ((word & corvan::kStatusMask) == corvan::kStatusAck && std::string(reply) == "3713707\r") {
    seen = "answered";
  } else if ((word & corvan::kStatusMask) == corvan::kStatusFailure && reply[0] == '\0' && [] {
               char why[256] = {};
               return ZimoGetErrorStrA(g_gap_device, why, sizeof why) == 1024;
             }()) {
    seen = "refused";
  } else {
    char text[96];
    std::string shown = reply;
    for (char& c : shown) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    std::snprintf(text, sizeof text, "%08X'%s'", word, shown.c_str());
    seen = text;
    // The handler's caller is told, as a program that checks its queries.
    if (g_gap_failed.empty()) {
      const std::uint32_t status = word & corvan::kStatusMask;
      g_gap_failed = "the report's query of I10 got '" + shown + "' with status " + text +
                     (status == corvan::kStatusTimeout   ? " (time-out)"
                      : status == corvan::kStatusAck     ? " (a wrong answer)"
                      : status == corvan::kStatusFailure ? " (failure)"
                                                         : " (no whole answer)");
    }
  }
  g_gap_reports += (g_gap_reports.empty() ? "" : " ") + seen;
  return 1;
}

}  // namespace

Outcome DownloadReportGap(std::uint32_t device, const std::string& work) {
  const std::string path = work + "/gap.pmc";
  Write(path, PlcProgram(kGapPlc, kGapLines));
  g_gap_device = device;
  g_gap_reports.clear();
  g_gap_failed.clear();
  const std::int32_t r =
      ZimoDownloadA(device, OnMessage, nullptr, AskInReport, path.c_str(), 0, 0, 0, 1);
  Outcome out = Seen(device, r == 1 && g_gap_failed.empty());
  if (!g_gap_failed.empty()) {
    out.error = g_gap_failed + (out.error.empty() ? "" : " | " + out.error);
  }
  out.result = g_gap_reports;
  return out;
}

std::string ReportGapBufferHolds(cardsim::Card& card) {
  const std::string name = "PLC " + std::to_string(kGapPlc);
  const auto held = card.ProgramBuffer(name);
  if (!held) return std::string();
  // What the download sent, in its order: a cut download leaves the first
  // lines only; a query of the handler is never among them.
  for (std::size_t i = 0; i < held->size(); ++i) {
    const std::string want = "P" + std::to_string(100 + i) + "=" + std::to_string(i);
    if (i >= static_cast<std::size_t>(kGapLines) || (*held)[i] != want) {
      return Body(Check::kBufferLines,
                  name + " holds '" + (*held)[i] + "' as its line " + std::to_string(i + 1) + ", ",
                  "");
    }
  }
  return std::string();
}

Outcome DownloadCompile(std::uint32_t device, const std::string& work) {
  const std::string path = work + "/compiled.pmc";
  Write(path, "#define LIMIT 100\nP1=LIMIT\nOPEN PLCC 1 CLEAR\nP2=P2+1\nCLOSE\n" +
                  PlcProgram(6, 4));
  const std::int32_t r = ZimoDownloadA(device, OnMessage, nullptr, nullptr, path.c_str(), 1, 1, 1, 1);
  return Seen(device, r == 1);
}

Outcome DownloadList(std::uint32_t device, const std::string& work) {
  std::filesystem::current_path(work);
  Write(work + "/first.pmc", PlcProgram(7, 5));
  Write(work + "/second.pmc", PlcProgram(8, 5));
  char user[] = "sweep";
  for (const char* name : {"first.pmc", "second.pmc"}) {
    std::string file = work + "/" + name;
    std::vector<char> text(file.begin(), file.end());
    text.push_back('\0');
    if (ZimoAddDownloadFileA(device, "", user, text.data()) == 0) {
      return {false, std::string("the list could not take ") + name};
    }
  }
  const std::int32_t r = ZimoMultiDownloadA(device, OnMessage, "", "", user, 1, 0, 0, 1);
  return Seen(device, r == 1);
}

std::string WriteFirmwareImage(const std::string& work) {
  const std::string path = work + "/image.bin";
  std::string image;
  for (int word = 0; word < 2048; ++word) {
    image += static_cast<char>(word >> 16 & 0xFF);
    image += static_cast<char>(word >> 8 & 0xFF);
    image += static_cast<char>(word & 0xFF);
  }
  Write(path, image);
  return path;
}

Outcome Firmware(std::uint32_t device, const std::string& work) {
  const std::string path = WriteFirmwareImage(work);
  const std::int32_t r = ZimoDownloadFirmwareFile(device, OnMessage, nullptr, path.c_str());
  return Seen(device, r == 1);
}

Outcome RoughPhase(std::uint32_t device, const std::string&) {
  return Seen(device, DownloadAndRunRoughPhasePLC(device, 1) == 1);
}

Outcome PositionLimit(std::uint32_t device, const std::string&) {
  return Seen(device, DownloadPosLimitPLC(device, 1) == 1);
}

Outcome PositionStep(std::uint32_t device, const std::string&) {
  return Seen(device, DoAPositionLoopStep(device, 1, 1000, 500, 1) == 1);
}

Outcome ParabolicMove(std::uint32_t device, const std::string&) {
  return Seen(device, DoAParabolicMove(device, 1, 1000, 500, 1) == 1);
}

Outcome GantryParabolic(std::uint32_t device, const std::string&) {
  return Seen(device, DoAGantryParabolic(device, 1, 2) == 1);
}

Outcome AutoTune(std::uint32_t device, const std::string&) {
  return Seen(device, DownloadAutoTuningPLC(device, 1, 1, 0) == 1);
}

// As a client runs the test: the step, then the restore of what it changed.
Outcome CurrentLoop(std::uint32_t device, const std::string&) {
  char sample_time[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
  const std::int32_t step = DoACurrentLoopStep(device, 1, 10, 1000, 1, sample_time, 50, 4, 0);
  Outcome out = Seen(device, step == 1);
  const std::int32_t restored = RestoreModifiedIvars(device, 1);
  if (restored != 1) {
    out.success = false;
    out.error += (out.error.empty() ? "" : " | ") + std::string("restore: ") + LastError(device);
  }
  return out;
}

Outcome CurrentFeedback(std::uint32_t device, const std::string&) {
  return Seen(device, DownloadCurrentFeedbackTestProgram(device, 2, 10.0f, 1500, 0, 0) == 1);
}

Outcome VoltageSixStep(std::uint32_t device, const std::string&) {
  return Seen(device, DownloadVoltageSixStepTestProgram(device, 1, 20.0f, 0, 0) == 1);
}

Outcome CurrentSixStep(std::uint32_t device, const std::string&) {
  return Seen(device, DownloadCurrentSixStepTestProgram(device, 1, 20.0f, 0, 0) == 1);
}

Outcome UvwSixStep(std::uint32_t device, const std::string&) {
  return Seen(device, DownloadUVWSixStepTestProgram(device, 1, 20.0f) == 1);
}

Outcome OpenLoop(std::uint32_t device, const std::string&) {
  return Seen(device, DownloadOpenLoopTestProgram(device, 1, 10, 100, 2, 0, 0) == 1);
}

// Operations whose result does not say whether the card answered: a caller
// learns it from the device's last error.
bool Answered(std::uint32_t device) { return ZimoGetError(device) <= 0; }

Outcome CurrentGather(std::uint32_t device, const std::string&) {
  const bool set = ZimoSetCurrentGather(device, 0x3, 1) == 1;
  return Seen(device, set && Answered(device));
}

Outcome RingUpload(std::uint32_t device, const std::string& work) {
  const std::string path = work + "/ring.cfg";
  return Seen(device, VARLOUploadConfig(device, nullptr, path.c_str()) == 1);
}

Outcome Diagnosis(std::uint32_t device, const std::string&) {
  const std::uint32_t motor = whyMotorNotMoving(device, 1);
  const std::uint32_t system = whyCSNotMoving(device, 1);
  Outcome out = Seen(device, Answered(device));
  // The findings are a mask; a card that did not answer must not read as
  // a motor with nothing wrong.
  out.error = "motor " + std::to_string(motor) + " system " + std::to_string(system) +
              (out.error.empty() ? "" : " | " + out.error);
  return out;
}

Outcome Gather(std::uint32_t device, const std::string&) {
  std::string failed;
  std::string cause;  // the device's error right after the first failed step
  const auto step = [&](const char* name, bool ok) {
    if (ok || !failed.empty()) return;
    failed = name;
    cause = LastError(device);
  };
  // The clear has no result: the device's error after it says whether the
  // card took it.
  // A program stops at its first failed call, as this one does: every
  // further call to a card that stays silent would wait out its own
  // time-outs, and the row's bound is one call's.
  ZimoClearGather(device);
  step("ZimoClearGather", Answered(device));
  if (failed.empty()) step("ZimoSetGather", ZimoSetGather(device, 0, "X:$0", 1) == 0);
  if (failed.empty()) step("ZimoSetGather", ZimoSetGather(device, 1, "D:$28", 1) == 0);
  if (failed.empty()) step("ZimoInitPlotGather", ZimoInitPlotGather(device, 0, 1) == 1);
  if (failed.empty()) step("ZimoStartGather", ZimoStartGather(device) == 1);
  if (failed.empty()) {
    usleep(200 * 1000);
    step("ZimoStopGather", ZimoStopGather(device) == 1);
  }
  std::uint32_t sources = 0, samples = 0;
  if (failed.empty()) {
    step("ZimoCollectGatherData", ZimoCollectGatherData(device, &sources, &samples) == 1);
  }
  Outcome out = Seen(device, failed.empty() && Answered(device));
  if (!failed.empty()) {
    if (!cause.empty() && out.error.find(cause) == std::string::npos) {
      out.error += (out.error.empty() ? "" : " | ") + cause;
    }
    out.error = failed + " failed" + (out.error.empty() ? "" : " | " + out.error);
  }
  return out;
}

Outcome VariableBuffer(std::uint32_t device, const std::string&) {
  std::string failed;
  const auto step = [&](const char* name, bool ok) {
    if (!ok && failed.empty()) failed = name;
  };
  std::uint32_t addresses[] = {0x0, 0x28, 0x3D};
  step("ZimoDPRBackGroundVar on", ZimoDPRBackGroundVar(device, 1) == 1);
  const std::int32_t handle = ZimoDPRVarBufInit(device, 3, addresses);
  step("ZimoDPRVarBufInit", handle > 0);
  if (handle > 0) step("ZimoDPRVarBufRemove", ZimoDPRVarBufRemove(device, handle) == 1);
  Outcome out = Seen(device, failed.empty() && Answered(device));
  if (!failed.empty()) out.error = failed + " failed" + (out.error.empty() ? "" : " | " + out.error);
  return out;
}

Outcome Rotary(std::uint32_t device, const std::string&) {
  std::string failed;
  const auto step = [&](const char* name, bool ok) {
    if (!ok && failed.empty()) failed = name;
  };
  step("ZimoDPRRotBuf on", ZimoDPRRotBuf(device, 1) == 1);
  step("ZimoDPRRotBufInit", ZimoDPRRotBufInit(device, 0) == 0);
  for (const char* text : {"INC", "X1000", "X-1000"}) {
    char line[32];
    std::snprintf(line, sizeof line, "%s", text);
    step("ZimoDPRAsciiStrToRotA", ZimoDPRAsciiStrToRotA(device, line, 0) == 0);
  }
  step("ZimoDPRRotBufRemove", ZimoDPRRotBufRemove(device, 0) == 0);
  Outcome out = Seen(device, failed.empty() && Answered(device));
  if (!failed.empty()) out.error = failed + " failed" + (out.error.empty() ? "" : " | " + out.error);
  return out;
}

}  // namespace zimo::faultsweep::library
