// The NC settings both dry-run benchmarks read: a three-axis mill (X, Y and Z
// on motors 0 to 2) of device 0's controller 0, as a REGEDIT4 registry file.
#pragma once

namespace zimo::server {

inline constexpr char kNcMillSettings[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\System]\n"
    "\"machineType\"=dword:00000001\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisX0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000000\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisY0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000001\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisZ0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000002\n";

}  // namespace zimo::server
