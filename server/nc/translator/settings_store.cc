/*
 * Reads and writes one controller's settings as registry values under a per-device, per-control
 * key, with one subkey per section. Every call opens its key through OpenSection, does one query
 * or write, and closes the key again. The only handle kept between calls is the one EnumValueNames
 * holds in enum_key_ with enum_index_, and the destructor releases it. The typed getters rest on
 * two primitives: GetBool uses GetLong, while GetDouble and GetPath use GetText, with doubles
 * converted through FormatDouble and ParseDouble. Reads open keys read-only and never create them;
 * only the setters create missing keys.
 */
#include "nc/translator/settings_store.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include "nc/translator/own_work.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace zimo::nc {

namespace w32 = platform::win32;

namespace {

// Resolves the running executable through the /proc/self/exe link and turns the host path into
// Windows form; an unreadable link gives an empty string. One byte of the buffer is kept back, so
// at most 4095 characters are read.
std::string RunningProgram() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return platform::FromHostPath(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

}  // namespace

NcSettings::NcSettings(int device, int control, std::string server_file)
    : device_(device), control_(control), server_file_(std::move(server_file)) {
  // Without a given file the running program is used, so GetPath has a drive and directory to
  // borrow whenever the link could be read.
  if (server_file_.empty()) server_file_ = RunningProgram();
}

NcSettings::~NcSettings() {
  // Closes an enumeration that EnumValueNames left open because it was not run to its end.
  if (enum_key_ != 0) platform::RegCloseKey(enum_key_);
}

std::string NcSettings::KeyPath(std::string_view section) const {
  char base[96];
  // For device 2 and control 1 the base ends in "Device2\Nc1"; the 96-byte buffer fits the fixed
  // text with any two int values.
  std::snprintf(base, sizeof base, "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device%d\\Nc%d",
                device_, control_);
  std::string path(base);
  // An empty section leaves the controller's own key; any other section becomes one subkey below
  // it.
  if (!section.empty()) {
    path.push_back('\\');
    path.append(section);
  }
  return path;
}

int NcSettings::OpenSection(std::string_view section, platform::HKey* key, bool create) const {
  const std::string path = KeyPath(section);
  if (!create) {
    // A read creates nothing: each key made rewrites the settings file.
    const int32_t r = platform::RegOpenKeyExA(platform::kHkeyLocalMachine, path.c_str(), 0,
                                              platform::kKeyRead, key);
    // Any open failure, whatever the registry reported, comes back as the file-not-found number,
    // which the getters treat as "use the default".
    return r == 0 ? 0 : static_cast<int>(w32::kErrorFileNotFound);
  }
  const std::string key_class(kNcKeyClass);
  uint32_t disposition = 0;
  // Creates each missing key level with the class text and non-volatile storage, or opens the key
  // when it exists; full access lets the setters write. A failure is mapped like a failed read.
  const int32_t r = platform::RegCreateKeyExA(
      platform::kHkeyLocalMachine, path.c_str(), 0, key_class.c_str(),
      platform::kRegOptionNonVolatile, platform::kKeyAllAccess, nullptr, key, &disposition);
  return r == 0 ? 0 : static_cast<int>(w32::kErrorFileNotFound);
}

bool NcSettings::HasSection(std::string_view section) const {
  const NcOwnWork own;
  platform::HKey key = 0;
  // Only opening is tested; the key is closed at once and nothing is read from it.
  if (OpenSection(section, &key) != 0) return false;
  platform::RegCloseKey(key);
  return true;
}

int NcSettings::GetLong(std::string_view section, std::string_view name, uint32_t* out,
                        uint32_t default_value) const {
  const NcOwnWork own;
  *out = default_value;
  platform::HKey key = 0;
  // The default was stored before any registry call, so every early return leaves it in *out.
  if (OpenSection(section, &key) != 0) return static_cast<int>(w32::kErrorFileNotFound);
  const std::string value_name(name);
  uint32_t type = 0;
  uint32_t data = 0;
  uint32_t size = sizeof data;
  // At most four bytes are read into a local, and *out changes only after the checks below.
  const int32_t r = platform::RegQueryValueExA(key, value_name.c_str(), nullptr, &type,
                                               reinterpret_cast<uint8_t*>(&data), &size);
  platform::RegCloseKey(key);
  // Only a DWORD of exactly four bytes counts. A failed query, another type or another size all
  // give the file-not-found number and keep the default.
  if (r != 0 || type != platform::kRegDword || size != sizeof data) {
    return static_cast<int>(w32::kErrorFileNotFound);
  }
  *out = data;
  return 0;
}

int NcSettings::GetBool(std::string_view section, std::string_view name, bool* out,
                        bool default_value) const {
  uint32_t v = 0;
  // A true default travels as 1, and on any failure v still holds it, so *out ends as the default;
  // any nonzero stored number reads as true.
  const int r = GetLong(section, name, &v, default_value ? 1 : 0);
  *out = v != 0;
  return r;
}

int NcSettings::GetText(std::string_view section, std::string_view name, std::string* out,
                        std::size_t size, std::string_view default_value) const {
  const NcOwnWork own;
  // The default goes in first, so any failure below returns with the default in *out.
  out->assign(default_value);
  platform::HKey key = 0;
  if (OpenSection(section, &key) != 0) return static_cast<int>(w32::kErrorFileNotFound);
  const std::string value_name(name);
  uint32_t type = 0;
  uint32_t needed = 0;
  // The first query, with no buffer, only learns the type and the byte count, terminator included.
  int32_t r = platform::RegQueryValueExA(key, value_name.c_str(), nullptr, &type, nullptr, &needed);
  // A present value of a non-string type is refused like a missing one; a REG_EXPAND_SZ value is
  // returned unexpanded.
  if (r == 0 && type != platform::kRegSz && type != platform::kRegExpandSz) {
    platform::RegCloseKey(key);
    return static_cast<int>(w32::kErrorFileNotFound);
  }
  // size is the caller's limit including the terminator: with size 320, a stored string of 321
  // bytes gives the more-data number and the default stays.
  if (r == 0 && needed > size) r = static_cast<int32_t>(w32::kErrorMoreData);
  std::string text;
  if (r == 0) {
    text.resize(needed);
    uint32_t got = needed;
    // The second query fills a buffer of the learned size; got reports the bytes actually written,
    // and the string is cut to that.
    r = platform::RegQueryValueExA(key, value_name.c_str(), nullptr, &type,
                                   reinterpret_cast<uint8_t*>(text.data()), &got);
    text.resize(got);
  }
  platform::RegCloseKey(key);
  // A failed first or second query returns the registry's own number, unlike the open failures
  // above; on success the trailing terminator bytes are dropped.
  if (r != 0) return r;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  *out = std::move(text);
  return 0;
}

int NcSettings::GetDouble(std::string_view section, std::string_view name, double* out,
                          double default_value) const {
  *out = default_value;
  std::string text;
  // The default is also handed to GetText as text, although *out already holds it.
  const std::string default_text = FormatDouble(default_value);
  // Room for the longest "%lf" text a double gives (-DBL_MAX: 317 characters
  // and the terminator), so every value SetDouble writes reads back.
  const int r = GetText(section, name, &text, 320, default_text);
  double v = 0.0;
  // A stored text that does not start with a number still returns 0 while *out keeps the default.
  // Characters after the number are ignored, so "2.5mm" reads as 2.5.
  if (r == 0 && ParseDouble(text, &v)) *out = v;
  return r;
}

int NcSettings::GetPath(std::string_view section, std::string_view name, std::string* out,
                        std::size_t size, std::string_view default_value) const {
  // An empty result, whether stored or default, is returned unchanged and borrows nothing from the
  // server file.
  const int r = GetText(section, name, out, size, default_value);
  if (out->empty()) return r;
  platform::WinPathParts parts = platform::SplitWinPath(*out);
  const platform::WinPathParts server = platform::SplitWinPath(server_file_);
  const bool rooted = !parts.dir.empty() && (parts.dir[0] == '\\' || parts.dir[0] == '/');
  // A bare name such as "tools.tbl" takes both the drive and the directory of the server file.
  // "\data\tools.tbl" keeps its directory and gains only the drive, and it stays driveless when
  // the server file has no drive either.
  if (parts.drive.empty() && !(rooted && server.drive.empty())) parts.drive = server.drive;
  if (parts.dir.empty()) parts.dir = server.dir;
  *out = platform::MakeWinPath(parts.drive, parts.dir, parts.name, parts.ext);
  // The completed path is returned with GetText's number, so a default that was used is completed
  // too.
  return r;
}

int NcSettings::SetLong(std::string_view section, std::string_view name, uint32_t value) {
  const NcOwnWork own;
  platform::HKey key = 0;
  // Unlike reads, writes create the section's key and its parents when they are missing.
  if (OpenSection(section, &key, true) != 0) return static_cast<int>(w32::kErrorFileNotFound);
  const std::string value_name(name);
  const int32_t r =
      platform::RegSetValueExA(key, value_name.c_str(), 0, platform::kRegDword,
                               reinterpret_cast<const uint8_t*>(&value), sizeof value);
  platform::RegCloseKey(key);
  return r;
}

int NcSettings::SetText(std::string_view section, std::string_view name, std::string_view text) {
  const NcOwnWork own;
  // The text is rejected before any key is opened, so an empty text also creates no section.
  if (text.empty()) return static_cast<int>(w32::kErrorInvalidParameter);
  platform::HKey key = 0;
  if (OpenSection(section, &key, true) != 0) return static_cast<int>(w32::kErrorFileNotFound);
  const std::string value_name(name);
  const std::string data(text);
  // The size counts the terminator, which GetText strips again when it reads the value.
  const int32_t r = platform::RegSetValueExA(key, value_name.c_str(), 0, platform::kRegSz,
                                             reinterpret_cast<const uint8_t*>(data.c_str()),
                                             static_cast<uint32_t>(data.size() + 1));
  platform::RegCloseKey(key);
  return r;
}

int NcSettings::SetDouble(std::string_view section, std::string_view name, double value) {
  // FormatDouble never gives an empty text, so this never returns the empty-text number.
  return SetText(section, name, FormatDouble(value));
}

bool NcSettings::EnumValueNames(const char* section, std::string* name) {
  const NcOwnWork own;
  // A section restarts the enumeration: the previous key is closed and counting begins at index 0.
  // A section that cannot be opened leaves enum_key_ at 0, so the loop is skipped and false comes
  // back.
  if (section != nullptr) {
    if (enum_key_ != 0) platform::RegCloseKey(enum_key_);
    enum_key_ = 0;
    enum_index_ = 0;
    if (OpenSection(section, &enum_key_) != 0) enum_key_ = 0;
  }
  // A null section with no enumeration running returns false at once.
  while (enum_key_ != 0) {
    char buffer[128];
    uint32_t length = sizeof buffer;
    // The index advances before the result is checked, so a skipped name is not tried again.
    // length goes in as the buffer size and comes back as the name's length without terminator.
    const int32_t r = platform::RegEnumValueA(enum_key_, enum_index_++, buffer, &length, nullptr,
                                              nullptr, nullptr, nullptr);
    if (r == 0) {
      name->assign(buffer, length);
      return true;
    }
    if (r == static_cast<int32_t>(w32::kErrorMoreData)) continue;  // longer than 127
    // Any other result, including the end of the values, closes the key and ends the enumeration;
    // later calls without a section then return false.
    platform::RegCloseKey(enum_key_);
    enum_key_ = 0;
  }
  name->clear();
  return false;
}

std::string NcSettings::FormatDouble(double value) {
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  // The 400-byte buffer holds the longest fixed text of a double; the fallback text is used only
  // when the conversion reports an error.
  return ec == std::errc() ? std::string(buffer, end) : std::string("0.000000");
}

bool NcSettings::ParseDouble(std::string_view text, double* value) {
  // Skips the blanks that isspace accepts in the C locale: space, and tab through carriage return.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // The sign is taken here because from_chars accepts no leading '+'. Both "+3.5" and "-3.5"
  // parse, the latter negated afterwards.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
  // No digits after the blanks and sign, as in "" or "abc", gives false and leaves *value
  // untouched.
  if (ec == std::errc::invalid_argument || ptr == text.data() + i) return false;
  *value = negative ? -v : v;
  return true;
}

}  // namespace zimo::nc
