// IZimoNC as published (see nc_interface_golden.cc for the notation).
#pragma once

namespace zimo::server {

extern const char* const kIZimoNCGolden;

}  // namespace zimo::server
