/*
 * Checks how a Windows module name becomes a shared library that can be loaded: ModuleFileName
 * maps the name, ModuleSearchPaths orders the places tried, Module::Load resolves and frees
 * symbols, and plain handles refer back to their files. ScopedBinDir points ZIMO_BIN_DIR at a
 * temporary folder, so files placed there can be found or missed.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "platform/process.h"
#include "temp_home.h"

namespace zimo::platform {
namespace module_test {
namespace {

namespace fs = std::filesystem;

// Points ZIMO_BIN_DIR somewhere else for one test.
class ScopedBinDir {
 public:
  explicit ScopedBinDir(const fs::path& dir) {
    // Remembers whether the variable was set and to what, so the destructor restores it or unsets
    // it again.
    if (const char* old = std::getenv("ZIMO_BIN_DIR")) old_ = old;
    ::setenv("ZIMO_BIN_DIR", dir.c_str(), 1);
  }
  ~ScopedBinDir() {
    if (old_) {
      ::setenv("ZIMO_BIN_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("ZIMO_BIN_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(ModuleNameTest, WindowsNamesMapToSharedLibraries) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"Corvan32.dll", "libcorvan32.so"},
      {"CORVAN32.DLL", "libcorvan32.so"},
      {"Corvan32", "libcorvan32.so"},  // Windows adds ".dll"
      {"C:\\Program Files\\Zimo\\Corvan32.dll", "libcorvan32.so"},
      {"C:/Zimo/Corvan32.Dll", "libcorvan32.so"},
      {"VMEMGR.dll", "libvmemgr.so"},
      {"VOCTOKS.OCX", "libvoctoks.so"},
      {"libm.so.6", "libm.so.6"},                // already a library name
      {"/usr/lib/libx.so", "/usr/lib/libx.so"},  // a POSIX path stays
      {"./libcorvan32.so", "./libcorvan32.so"},
  };
  // Folder and extension are dropped and the name is lower-cased inside lib…so, so
  // C:/Zimo/Corvan32.Dll gives libcorvan32.so; library names and POSIX paths pass through.
  for (const Case& c : cases) EXPECT_EQ(ModuleFileName(c.name), c.file) << c.name;
}

TEST(ModuleNameTest, SearchBesideTheProgramThenTheBinDirThenTheLoader) {
  testing::TempHome home;
  ScopedBinDir bin(home.path());
  // Three tries in order: the executable's folder, ZIMO_BIN_DIR, then the bare file name for the
  // system loader; a path is tried only as given.
  EXPECT_EQ(ModuleSearchPaths("Corvan32.dll"),
            (std::vector<fs::path>{ExecutableDir() / "libcorvan32.so",
                                   home.path() / "libcorvan32.so", "libcorvan32.so"}));
  EXPECT_EQ(ModuleSearchPaths("/opt/x/libq.so"), std::vector<fs::path>{"/opt/x/libq.so"});

  // Nested inside bin, so destruction restores bin's value first, then the original.
  ScopedBinDir same(ExecutableDir());  // the same folder is not searched twice
  EXPECT_EQ(ModuleSearchPaths("Corvan32.dll"),
            (std::vector<fs::path>{ExecutableDir() / "libcorvan32.so", "libcorvan32.so"}));
}

TEST(ModuleTest, LoadsASystemLibraryAndResolvesItsFunctions) {
  Result<Module> libm = Module::Load("libm.so.6");
  ASSERT_TRUE(libm.ok()) << libm.status().ToString();
  Result<double (*)(double)> cosine = libm->Function<double(double)>("cos");
  ASSERT_TRUE(cosine.ok()) << cosine.status().ToString();
  EXPECT_DOUBLE_EQ((*cosine)(0.0), 1.0);
  // Function casts the symbol to the given type; ModulePathOf maps the code address back to the
  // library's path.
  EXPECT_EQ(ModulePathOf(reinterpret_cast<const void*>(*cosine)), libm->Path());
  EXPECT_NE(libm->Path().filename().string().find("libm"), std::string::npos);

  Result<void*> missing = libm->Symbol("ZimoNoSuchFunction");
  EXPECT_EQ(missing.status().code(), Code::kNotFound);
  EXPECT_NE(missing.status().message().find("ZimoNoSuchFunction"), std::string::npos);

  // Free succeeds twice; after the first, the module reports not loaded and symbol lookups fail.
  EXPECT_TRUE(libm->Free().ok());
  EXPECT_FALSE(libm->loaded());
  EXPECT_FALSE(libm->Symbol("cos").ok());
  EXPECT_TRUE(libm->Free().ok());  // a second free is harmless
}

// A Windows name finds the library in ZIMO_BIN_DIR. The library is a copy of
// the system's zlib under the mapped name, so no extra library is built.
TEST(ModuleTest, WindowsNameFindsTheLibraryInTheBinDir) {
  fs::path zlib;
  // Looks for the system zlib in the usual places and skips the test if none is there.
  for (const char* p : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1",
                        "/usr/lib64/libz.so.1", "/lib64/libz.so.1"}) {
    if (fs::exists(p)) {
      zlib = p;
      break;
    }
  }
  if (zlib.empty()) GTEST_SKIP() << "no zlib on this machine";
  testing::TempHome home;
  // Copied as libzimoprobe.so so that ZimoProbe.DLL maps onto it; Path() then reports the
  // canonical file.
  fs::copy_file(zlib, home.path() / "libzimoprobe.so");
  ScopedBinDir bin(home.path());

  Result<Module> probe = Module::Load("C:\\Zimo\\ZimoProbe.DLL");
  ASSERT_TRUE(probe.ok()) << probe.status().ToString();
  EXPECT_EQ(probe->Path(), fs::canonical(home.path() / "libzimoprobe.so"));
  using VersionFn = const char*();
  Result<VersionFn*> version = probe->Function<VersionFn>("zlibVersion");
  ASSERT_TRUE(version.ok()) << version.status().ToString();
  EXPECT_NE((*version)(), nullptr);
}

TEST(ModuleTest, FailuresNameTheModuleAndTheLoadersReason) {
  testing::TempHome home;
  ScopedBinDir bin(home.path());
  Result<Module> missing = Module::Load("NOSUCHMGR.dll");
  EXPECT_EQ(missing.status().code(), Code::kNotFound);
  // The message carries both the name asked for and the file it was mapped to.
  EXPECT_NE(missing.status().message().find("NOSUCHMGR.dll"), std::string::npos);
  EXPECT_NE(missing.status().message().find("libnosuchmgr.so"), std::string::npos);

  std::ofstream(home.path() / "libbroken.so") << "not a library\n";
  Result<Module> broken = Module::Load("Broken.dll");
  // A file that is found but cannot be loaded gives kBadData, naming its full path, not kNotFound.
  EXPECT_EQ(broken.status().code(), Code::kBadData);
  EXPECT_NE(broken.status().message().find((home.path() / "libbroken.so").string()),
            std::string::npos);

  EXPECT_EQ(Module::Load("").status().code(), Code::kInvalidArgument);
}

// Defined in the test program itself, so its address lies inside the executable.
void FunctionOfThisProgram() {}

TEST(ModuleTest, OwnModuleOfCodeInTheProgramIsTheProgram) {
  EXPECT_EQ(ModulePathOf(reinterpret_cast<const void*>(&FunctionOfThisProgram)), ExecutablePath());
  // A null address belongs to no module and gives an empty path.
  EXPECT_TRUE(ModulePathOf(nullptr).empty());
}

// Plain handles, as a language module slot hands them out: a reference to
// what is loaded already, a library loaded by its file, and the file each
// stands for.
TEST(ModuleTest, PlainHandlesReferToTheirFiles) {
  // A handle to the module holding the given code; each open here is paired with a
  // CloseModuleHandle.
  void* own = OpenModuleHandleOf(reinterpret_cast<const void*>(&FunctionOfThisProgram));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(ModuleHandlePath(own), ExecutablePath());
  CloseModuleHandle(own);

  Result<Module> libm = Module::Load("libm.so.6");
  ASSERT_TRUE(libm.ok()) << libm.status().ToString();
  // Load leaves libm loaded, so the plain handle opened by its path refers to the same file.
  EXPECT_TRUE(IsModuleLoaded(libm->Path()));
  void* again = OpenModuleHandle(libm->Path());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(fs::canonical(ModuleHandlePath(again)), fs::canonical(libm->Path()));
  Result<void*> cosine = libm->Symbol("cos");
  ASSERT_TRUE(cosine.ok());
  void* by_code = OpenModuleHandleOf(*cosine);
  EXPECT_EQ(by_code, again);  // the loader hands out one handle per file
  CloseModuleHandle(by_code);
  CloseModuleHandle(again);

  testing::TempHome home;
  std::ofstream(home.path() / "libbroken.so") << "not a library\n";
  // Plain handle failures give nullptr rather than a status, and a failed open leaves nothing
  // loaded.
  EXPECT_EQ(OpenModuleHandle(home.path() / "libbroken.so"), nullptr);
  EXPECT_EQ(OpenModuleHandle(home.path() / "libmissing.so"), nullptr);
  EXPECT_FALSE(IsModuleLoaded(home.path() / "libbroken.so"));
  EXPECT_EQ(OpenModuleHandle(""), nullptr);
  EXPECT_TRUE(ModuleHandlePath(nullptr).empty());
  CloseModuleHandle(nullptr);  // harmless
}

}  // namespace
}  // namespace module_test
}  // namespace zimo::platform
