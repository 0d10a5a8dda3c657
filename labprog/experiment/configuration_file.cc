#include "labprog/configuration_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "configuration_keys.h"
#include "labprog/units.h"
#include "platform/message.h"
#include "platform/profile.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

// Why a settings file could not be written, in the user's words.
std::string Reason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "its folder does not exist";
    case EACCES:
    case EPERM:
      return "the file is read-only or may not be written";
    case EROFS:
      return "the disk is read-only";
    case EISDIR:
      return "a folder has that name";
    case EINVAL:
      return "that name is not a plain file";
    case EILSEQ:
      return "a text holds a line break or a character its line cannot hold";
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case ENAMETOOLONG:
      return "the name is too long";
    default:
      return std::strerror(error);
  }
}

// Stores the text read for a key into its field. A whole number that does
// not fit the field, or a magnitude the field cannot hold, leaves it as it
// was.
void Store(const ConfigurationKey& row, const std::string& text) {
  if (row.width == Width::kString) {
    *static_cast<std::string*>(row.field) = text;
    return;
  }
  double value = ui::Val(text);
  switch (row.width) {
    case Width::kInteger:
      if (auto v = ui::CInt(value)) *static_cast<int16_t*>(row.field) = *v;
      break;
    case Width::kLong:
      if (auto v = ui::CLng(value)) *static_cast<int32_t*>(row.field) = *v;
      break;
    case Width::kSingle:
      if (auto v = ui::CSng(value)) *static_cast<float*>(row.field) = *v;
      break;
    case Width::kDouble:
      if (std::isfinite(value)) *static_cast<double*>(row.field) = value;
      break;
    case Width::kString:
      break;
  }
}

std::string Written(const ConfigurationKey& row) {
  switch (row.width) {
    case Width::kString:
      return *static_cast<const std::string*>(row.field);
    case Width::kInteger: {
      int16_t v = *static_cast<const int16_t*>(row.field);
      return row.blank_before ? ui::Str(v) : ui::CStr(v);
    }
    case Width::kLong:
      return ui::CStr(*static_cast<const int32_t*>(row.field));
    case Width::kSingle:
      return ui::CStrSingle(*static_cast<const float*>(row.field));
    case Width::kDouble: {
      double v = *static_cast<const double*>(row.field);
      return row.blank_before ? ui::Str(v) : ui::CStr(v);
    }
  }
  return "";
}

}  // namespace

void LoadConfiguration(LabProgram& program, const std::string& file_name) {
  // The file is read once; every key then comes from that one state of it.
  const platform::ProfileReader file = platform::ProfileReader::OfHostFile(file_name);
  for (const ConfigurationKey& row : ConfigurationKeys(program.Config)) {
    if (row.load_default == nullptr) continue;
    // Every text comes back whole, as a save wrote it.
    Store(row, file.GetText(row.section, row.key.c_str(), row.load_default));
  }
  // The file's own counts per unit never survive: the card's count does.
  program.Config.UnitsScaleFactor = CountsPerUnitFromCard(program.Link);
  SetStatusPanelCaptions(program);
  program.Windows.SetFrameCaption(program.ProgramTitle + "- " + file_name);
}

bool SaveConfiguration(LabProgram& program) {
  if (program.Config.Filename.empty()) program.Config.Filename = "default.cfg";
  std::vector<platform::ProfileEntry> entries;
  std::string refused;
  for (const ConfigurationKey& row : ConfigurationKeys(program.Config)) {
    entries.push_back({row.section, row.key, Written(row)});
    // A line break inside a text would end its line in the file: the rest
    // would come back as a line of its own, or be lost.
    if (refused.empty() && entries.back().value.find_first_of("\r\n") != std::string::npos) {
      refused = "the text of " + row.key + " ([" + row.section + "]) holds a line break";
    }
  }
  const int error =
      refused.empty() ? platform::WriteProfileEntries(program.Config.Filename, entries) : 0;
  if (!refused.empty() || error != 0) {
    (void)platform::ShowMessageBox("The settings were not saved to \"" + program.Config.Filename +
                                       "\": " + (refused.empty() ? Reason(error) : refused) + ".",
                                   "Save Configuration File",
                                   platform::kMbOk | platform::kMbIconError);
    return false;
  }
  program.Windows.SetFrameCaption(program.ProgramTitle + "- " + program.Config.Filename);
  return true;
}

bool SaveConfigurationAs(LabProgram& program, const std::string& file_name) {
  const std::string last_good = program.Config.Filename;
  program.Config.Filename = file_name;
  if (SaveConfiguration(program)) return true;
  program.Config.Filename = last_good;
  return false;
}

}  // namespace zimo::labprog
