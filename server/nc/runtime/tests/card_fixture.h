// The card programs the NC tests put on a simulated card (data/card/): the
// M-variables on the NC's DPR words for the card's generation, the G and M
// routines, the reset PLC and, for OperationMode 0, the panel PLC. The lines
// come in the order to send them, each as the card takes it on line (";"
// comments and blank lines dropped); a test sends them through whichever
// path it has (the card directly, the library, the driver host).
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zimo::nc::testing {

// `dir`: the data/card folder. Throws std::runtime_error when a file is missing.
inline std::vector<std::string> NcCardFixture(const std::string& dir, bool spran, bool panel_plc) {
  std::vector<std::string> files = {spran ? "nc_words_spran.zko" : "nc_words_older.zko",
                                    "nc_routines.zko", "nc_reset_plc.zko"};
  if (panel_plc) files.push_back("nc_panel_plc.zko");
  std::vector<std::string> lines;
  for (const std::string& name : files) {
    std::ifstream in(dir + "/" + name);
    if (!in) throw std::runtime_error("card fixture not readable: " + dir + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
      if (const size_t semicolon = line.find(';'); semicolon != std::string::npos) {
        line.erase(semicolon);
      }
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
        line.pop_back();
      }
      size_t first = 0;
      while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
      if (first < line.size()) lines.push_back(line.substr(first));
    }
  }
  return lines;
}

}  // namespace zimo::nc::testing
