// What zimo-term and zimo-plcc add to a failed open: where the user's
// documentation is, and whether the server the registry names can be
// started at all. Header-only: the two programs link the library
// differently (zimo-term through libcorvan32.so, zimo-plcc statically).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/home.h"
#include "platform/process.h"
#include "platform/registry.h"

// Where the package installs the user documentation and the programs; the
// build sets both from its packaging prefix.
#ifndef ZIMO_PACKAGE_DOC_DIR
#define ZIMO_PACKAGE_DOC_DIR "/usr/share/doc/zimo"
#endif
#ifndef ZIMO_PACKAGE_BIN_DIR
#define ZIMO_PACKAGE_BIN_DIR "/usr/bin"
#endif

namespace zimo::tools {

// The guide `name` ("configuration.md", one of the source's docs/) as a
// reader can find it, as words that fit inside a parenthesis ("see ..."):
// beside an installed program (<prefix>/share/doc/zimo/docs, wherever the
// program was installed), else where the package puts it or docs/ in the
// source. The package keeps the source's layout (README.md with docs/
// beside it), so the README's links hold in both.
inline std::string DocReference(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path dir = platform::ExecutableDir();
  if (!dir.empty()) {
    const std::filesystem::path beside = dir / ".." / "share" / "doc" / "zimo" / "docs" / name;
    if (std::filesystem::is_regular_file(beside, ec)) {
      const std::filesystem::path plain = std::filesystem::weakly_canonical(beside, ec);
      return (ec ? beside : plain).string();
    }
  }
  return std::string(ZIMO_PACKAGE_DOC_DIR) + "/docs/" + name + " or docs/" + name +
         " in the source";
}

// When this process uses the home of another account: its registry file is
// that account's, and the home's shared objects (the server's mutex, the
// device table) are open to their maker only (read and write for the owner,
// mode 0600), so the server cannot be started nor a device opened from here
// whatever else is right; empty otherwise (and for the superuser, whom
// those permissions do not stop).
inline std::string HomeOfAnotherAccount() {
  const uid_t me = geteuid();
  if (me == 0) return {};
  const std::filesystem::path home = platform::ZimoHome();
  struct stat st {};
  if (::stat((home / "registry.reg").c_str(), &st) != 0 || st.st_uid == me) return {};
  return "this home (ZIMO_HOME " + home.string() + ") belongs to another account (user id " +
         std::to_string(st.st_uid) + "): its files and shared objects grant read and write "
         "permission to their owner only (mode 0600 in /dev/shm), so no other account can "
         "start its server or open its devices; work as that account or in a home of your own "
         "(see " + DocReference("running.md") + ", \"Several accounts and the lab's cards\")";
}

// When the home takes no new file (a file system that is full or mounted
// read-only, a folder without write permission): the library and ZimoServer
// make their locks, shared records and sockets under its run folder, so no
// device opens, whatever the card does; empty when a file of a byte can be
// made there (and is removed again).
inline std::string HomeWriteProblem() {
  namespace fs = std::filesystem;
  const fs::path home = platform::ZimoHome();
  std::error_code ec;
  fs::path dir = platform::RunDir();
  if (!fs::is_directory(dir, ec)) dir = home;
  const fs::path probe = dir / (".zimo-write-check." + std::to_string(::getpid()));
  int err = 0;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = errno;
  } else {
    if (::write(fd, "x", 1) != 1) err = errno != 0 ? errno : ENOSPC;
    if (::close(fd) != 0 && err == 0) err = errno;
    ::unlink(probe.c_str());
  }
  if (err == 0) return {};
  std::string why = std::strerror(err);
  if (err == ENOSPC) why += " (the file system is full)";
  if (err == EROFS) why += " (the file system is mounted read-only)";
  return "this home (ZIMO_HOME " + home.string() + ") takes no new file in " + dir.string() +
         ": " + why + "; the library and ZimoServer keep their locks, shared records and "
         "sockets there, so no device opens until it does (see " +
         DocReference("running.md") + ")";
}

// The reason of a failed serial port open: the port's message, and for a
// device file the account may not open, which permission it lacks.
inline std::string SerialOpenProblem(const platform::Status& status) {
  std::string text = status.message();
  if (status.os_error() == EACCES || status.os_error() == EPERM) {
    text += ": permission denied (the account needs read and write permission on the port's "
            "device file; on Debian serial ports belong to the group dialout: see " +
            DocReference("running.md") + ")";
  } else if (status.os_error() != 0 && text.find(": ") == std::string::npos) {
    // A message that names no cause: the system's.
    text += std::string(": ") + std::strerror(status.os_error());
  }
  return text;
}

// When the registry names ZimoServer's program and that program cannot be
// run (a build folder removed, a move from the build to the package), why,
// with how to register again; empty otherwise. Every open fails then, before
// any card is asked, and the library says only that the server's start
// failed (on its debug channel).
inline std::string RegisteredServerProblem() {
  namespace platform = zimo::platform;
  auto prog_id = platform::RegistryKey::Open(platform::kHkeyClassesRoot,
                                             "ZimoServer.ZimoService\\CLSID", platform::kKeyRead);
  if (!prog_id.ok()) return {};
  auto clsid = prog_id->GetString("");
  if (!clsid.ok() || clsid->empty()) return {};
  auto server = platform::RegistryKey::Open(platform::kHkeyClassesRoot,
                                            "CLSID\\" + *clsid + "\\LocalServer32",
                                            platform::kKeyRead);
  if (!server.ok()) return {};
  auto command = server->GetString("");
  if (!command.ok() || command->empty()) return {};
  const std::vector<std::string> words = platform::SplitCommandLine(*command);
  if (words.empty() || words[0].empty()) return {};
  const std::string& program = words[0];
  // A name without a folder is looked up in PATH when the server is
  // started; only a path can be checked here.
  if (program.find('/') == std::string::npos) return {};
  std::error_code ec;
  int error = 0;
  if (access(program.c_str(), X_OK) != 0) {
    error = errno;
  } else if (std::filesystem::is_directory(program, ec)) {
    error = EISDIR;
  }
  if (error == 0) return {};
  return "the registered ZimoServer cannot be started: " + program + ": " +
         std::strerror(error) +
         " (the registration holds the program's full path); run `zimoserver -RegServer` "
         "again with the zimoserver you use now (`" ZIMO_PACKAGE_BIN_DIR
         "/zimoserver -RegServer` for the package)";
}

}  // namespace zimo::tools
