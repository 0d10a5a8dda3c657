// Result codes of the object layer. The numbers are the standard ones, so a
// client written against the usual automation conventions sees the values it
// expects (S_FALSE is 1, E_INVALIDARG is 0x80070057, ...).
#pragma once

#include <cstdint>
#include <string>

namespace zimo::automation {

using HRESULT = int32_t;

// Turns a 32-bit code into the signed HRESULT. Since C++20 this conversion wraps modulo 2^32, so a
// code with the top bit set, such as 0x80004005, becomes negative and counts as a failure below.
constexpr HRESULT MakeHresult(uint32_t bits) { return static_cast<HRESULT>(bits); }

// Both are successes. A caller that tests Succeeded accepts S_FALSE too, but a comparison with
// S_OK, like the benchmark's CreateInstance check, does not.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);

// DispatchTable::Invoke returns DISP_E_MEMBERNOTFOUND for an unknown (DISPID, kind) and
// DISP_E_BADPARAMCOUNT for a wrong argument count. Its slots return DISP_E_TYPEMISMATCH for an
// argument that will not convert and DISP_E_PARAMNOTFOUND for a missing scalar in argument.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHresult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHresult(0x80040151);
// ClsidFromProgId returns this when neither the ProgID nor its CurVer leads to a CLSID.
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
inline constexpr HRESULT CO_E_APPNOTFOUND = MakeHresult(0x800401F5);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHresult(0x80080005);
inline constexpr HRESULT CO_E_SERVER_STOPPING = MakeHresult(0x80080008);

// ConnectionPoint::Advise returns CONNECT_E_CANNOTCONNECT for a sink without the interface.
// Unadvise returns CONNECT_E_NOCONNECTION for a cookie that is not advised.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHresult(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHresult(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHresult(0x80040202);

// Proxies made through a ServerConnection fail with RPC_E_DISCONNECTED once it is closed.
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeHresult(0x80010108);
inline constexpr HRESULT RPC_E_INVALID_DATA = MakeHresult(0x8001000F);
inline constexpr HRESULT RPC_E_SERVERCALL_REJECTED = MakeHresult(0x8001010B);
inline constexpr HRESULT RPC_E_TIMEOUT = MakeHresult(0x8001011F);

// Only the sign bit decides: 0 and 1 succeed, E_FAIL fails, and no value is both.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// "E_INVALIDARG (0x80070057)" for the codes above, else "0x%08X".
std::string HresultText(HRESULT hr);

}  // namespace zimo::automation
