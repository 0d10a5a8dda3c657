#include "labprog/user_algorithm.h"

#include <cstdio>
#include <vector>

#include "labhelper/qeldll32.h"
#include "labprog/card_actions.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {

namespace {

// The card's link list, one value per reply line, each followed by a blank,
// then the closing blank the compiler stops at. False when the file cannot
// be written.
bool WriteLinkList(CommandPath& link) {
  std::FILE* out = std::fopen(kLinkListFile, "wb");
  if (out == nullptr) return false;
  link.SendControllerLine("list link");
  std::string reply;
  // A line left empty by the cleaning still gets its blank, and ends the
  // listing like a line that never came.
  for (;;) {
    reply.clear();
    link.LastLinkStatus = link.ReadControllerLine(reply);
    if (!reply.empty()) {
      std::vector<char> buffer(reply.begin(), reply.end());
      buffer.push_back('\0');
      (void)strip_off_extra(buffer.data());
      reply = buffer.data();
      while (!reply.empty() && static_cast<unsigned char>(reply.back()) < 32) reply.pop_back();
      std::fputs((reply + ' ').c_str(), out);
    }
    if (reply.empty()) break;
  }
  std::fputs(" \r\n", out);
  return std::fclose(out) == 0;
}

}  // namespace

bool DownloadUserAlgorithm(LabProgram& program, const std::string& text,
                           const ShowAlgorithmDownload& show_download) {
  CommandPath& link = program.Link;
  auto send = [&](const char* command) { link.SendControllerCommand(link.ReplyText, command); };
  for (const char* command : {"I5=0", "DELETE PLCC 0", "M104=1", "M101=1", "M100=0", "P1002=0",
                              "P1012=0", "P999=0", "M500..645=0"})
    send(command);
  std::string apparatus;
  link.SendControllerCommand(apparatus, "P1000");
  if (ui::Val(apparatus) != 11) send("M9..14=0");
  send("M103=0");
  send("M109=0");

  // The check may append a line end; the helper library edits in place.
  std::vector<char> source(text.begin(), text.end());
  source.push_back('\0');
  source.push_back('\0');
  if (check_for_BEGIN_and_END(source.data()) == 0) {
    program.Windows.Beep();
    (void)platform::ShowMessageBox("Missing 'begin' and/or 'end'", program.ProgramTitle,
                                   platform::kMbOk);
    return false;
  }
  // The expansion reports its own failures; a partial "plc0.$$$" must not
  // be compiled and started.
  link.LastLinkStatus = demacrotize_the_file(source.data(), kExpandedAlgorithmFile,
                                             static_cast<float>(program.Config.Ts));
  if (link.LastLinkStatus != 0) return false;

  link.ClearControllerBuffer();
  if (!WriteLinkList(link)) {
    (void)platform::ShowMessageBox("Unable to open temp files.", "Error",
                                   platform::kMbOk | platform::kMbIconExclamation);
    return false;
  }
  link.LastLinkStatus = compile_the_file(kExpandedAlgorithmFile, kCompiledAlgorithmFile);
  if (link.LastLinkStatus != 0) return false;

  // A download cancelled or left unanswered by the card put only part of
  // the compiled program on the card: nothing of it may be enabled.
  if (!show_download()) return false;
  // The download window looks for the card again before it closes; a card
  // that went silent there leaves the link offline and the command path
  // would drop the enabling commands without a word. Each of them must reach
  // the card and be answered, otherwise the algorithm is not running and the
  // implement fails (the user programs stay stopped from the start).
  for (const char* command :
       {"M110=1", "M111=0", "displc0 displcc0", "I5=3", "enaplcc0", "enaplc0", "#4J/"}) {
    if (link.OnlineFlag == -1) send(command);
    if (link.OnlineFlag != -1 || link.LastLinkStatus != -1) {
      (void)platform::ShowMessageBox(
          "The controller stopped answering during the algorithm download. The algorithm was "
          "not implemented.",
          program.ProgramTitle, platform::kMbOk | platform::kMbIconExclamation);
      return false;
    }
  }
  return true;
}

}  // namespace zimo::labprog
