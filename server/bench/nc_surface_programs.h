// Two more generated mill programs of the dry-run benchmark, of the kind a
// CAM system writes for free-form parts, both in the words the open
// interpreter rs274 reads too (server/bench/nc_dryrun_peer.sh times them
// side by side):
// - 3D surfacing: a ball end mill raster over a wavy surface, zig-zag rows
//   along X stepped over in Y, one modal G1 line per point (X and Z, the Y
//   of the row on the row's first line), the feed restated at each row;
// - 5 axes: the tool kept normal to a dome while it spirals over it, each
//   line X, Y, Z and the tilts A (about X) and B (about Y) in degrees, as
//   a table-table machine's post-processor writes them.
// Every line is one block; the program ends with M2.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zimo::server {

inline constexpr int kSurfaceLines = 104970;

// The settings of the 5-axis program: X, Y, Z on motors 0 to 2, A and B
// (degrees) on motors 3 and 4.
inline constexpr char kNcFiveAxisSettings[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\System]\n"
    "\"machineType\"=dword:00000001\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisX0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000000\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisY0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000001\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisZ0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000002\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisA0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000003\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisB0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000004\n";

// The height of the surfacing program's surface at (x, y), in mm.
inline double SurfaceHeight(double x, double y) {
  return 2.0 * std::sin(x / 8.0) * std::cos(y / 11.0) + 0.5 * std::sin((x + y) / 5.0) - 3.0;
}

// The 3D surfacing program of total_lines lines: rows of 500 points 0.2 mm
// apart over X 0 to 99.8, rows 0.25 mm apart in Y.
inline std::string MakeSurfaceProgram(int total_lines, uint32_t* blocks) {
  constexpr int kPoints = 500;
  std::string text;
  text.reserve(static_cast<std::size_t>(total_lines) * 28);
  char line[160];
  text += "G21 G90 G17 G94\n";
  text += "G0 X0 Y0 Z5\n";
  int lines = 2;
  int row = 0;
  int point = 0;
  while (lines < total_lines - 1) {
    const double y = row * 0.25;
    const int k = (row % 2 == 0) ? point : kPoints - 1 - point;
    const double x = k * 0.2;
    const double z = SurfaceHeight(x, y);
    int n;
    if (point == 0) {
      // A row's first point: the step over in Y, and the feed again.
      n = std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f Z%.4f F1500\n", x, y, z);
    } else {
      n = std::snprintf(line, sizeof line, "X%.3f Z%.4f\n", x, z);
    }
    text.append(line, static_cast<std::size_t>(n));
    ++lines;
    if (++point == kPoints) {
      point = 0;
      ++row;
    }
  }
  text += "M2\n";
  *blocks = static_cast<uint32_t>(lines + 1);
  return text;
}

// The 5-axis program of total_lines lines: the tool tip on a dome of radius
// 60 mm (centre 40 mm below the origin), spiralling out from its top, the
// tool along the dome's normal there: A = -atan2(ny, nz), B = atan2(nx, nz)
// in degrees. 0.05 degree of turn per point, the spiral's radius growing
// 0.0005 mm per point out to 55 mm, then shrinking back to 0, and so on.
inline std::string MakeFiveAxisProgram(int total_lines, uint32_t* blocks) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kDome = 60.0;
  constexpr double kBelow = 40.0;
  std::string text;
  text.reserve(static_cast<std::size_t>(total_lines) * 56);
  char line[200];
  text += "G21 G90 G17 G94\n";
  text += "G0 X0 Y0 Z25 A0 B0\n";
  text += "G1 Z20 F800\n";
  int lines = 3;
  for (int i = 0; lines < total_lines - 1; ++i) {
    const double turn = i * 0.05 * kPi / 180.0;
    // Out to 55 mm and back in, as long as the program goes on.
    const int step = i % 220000;
    const double r = 0.0005 * (step < 110000 ? step : 220000 - step);
    const double x = r * std::cos(turn);
    const double y = r * std::sin(turn);
    const double z = std::sqrt(kDome * kDome - r * r) - kBelow;
    const double nx = x / kDome, ny = y / kDome, nz = (z + kBelow) / kDome;
    const double a = -std::atan2(ny, nz) * 180.0 / kPi;
    const double b = std::atan2(nx, nz) * 180.0 / kPi;
    int n;
    if (i % 400 == 0) {
      n = std::snprintf(line, sizeof line, "G1 X%.4f Y%.4f Z%.4f A%.3f B%.3f F800\n", x, y, z, a,
                        b);
    } else {
      n = std::snprintf(line, sizeof line, "X%.4f Y%.4f Z%.4f A%.3f B%.3f\n", x, y, z, a, b);
    }
    text.append(line, static_cast<std::size_t>(n));
    ++lines;
  }
  text += "M2\n";
  *blocks = static_cast<uint32_t>(lines + 1);
  return text;
}

}  // namespace zimo::server
