#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/codepage.h"
#include "platform/home.h"
#include "platform/text_file.h"
#include "registry_tree.h"

namespace zimo::platform {
namespace {

using regtree::Key;
using regtree::Tree;

// Counted in UTF-16 code units; CoreSetValue converts a name from UTF-8 before comparing its
// length with this.
constexpr size_t kMaxValueNameLength = 16383;

// Why the last call of this thread failed, for the typed API's messages.
thread_local std::string t_detail;
// The errno behind the last failure, or 0 when there was none; ToStatus passes it on for access
// and I/O errors. Both variables are thread_local, so a call in another thread cannot overwrite
// the detail between a Core call returning and ToStatus reading it.
thread_local int t_errno = 0;

// Records the detail and errno for this thread and returns the code unchanged, so a caller can
// write return Fail(...). Success paths leave the old detail in place, which ToStatus ignores for
// kErrorSuccess.
int32_t Fail(int32_t code, std::string detail, int err = 0) {
  t_detail = std::move(detail);
  t_errno = err;
  return code;
}

// Permission errors, including a read-only file system, become access denied whichever direction
// failed; any other errno becomes can't-write or can't-read according to `writing`. For example,
// EIO while saving gives kErrorCantWrite with t_errno set to EIO.
int32_t IoError(bool writing, const std::string& what, int err) {
  int32_t code = (err == EACCES || err == EPERM || err == EROFS)
                     ? win32::kErrorAccessDenied
                     : (writing ? win32::kErrorCantWrite : win32::kErrorCantRead);
  return Fail(code, what, err);
}

// Identity of the registry file as last read or written. Refresh compares a fresh stat with it to
// skip re-parsing; exists is false when the file was absent.
struct Stamp {
  bool exists = false;
  // Device and inode tell a file replaced by rename from the old one; size and time catch edits
  // made in place.
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  // Nanoseconds since the epoch, so two saves within the same second still differ.
  int64_t mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

// Folds st_mtim into one number: 5 s and 7 ns give 5000000007.
Stamp StampOf(const struct stat& st) {
  Stamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// What an open handle stands for. It keeps the path, not a pointer into the tree, so a re-parsed
// tree leaves handles usable; the key is looked up again on every call.
struct HandleInfo {
  std::vector<std::string> path;  // from the top: root name first
  // The mask given at open or create; each operation checks its needed bits against it.
  uint32_t access = 0;
};

// Any handle value from kHkeyClassesRoot to kHkeyUsers inclusive is treated as a root; roots never
// enter the handle table.
bool IsPredefined(HKey key) { return key >= kHkeyClassesRoot && key <= kHkeyUsers; }

// The classes root is a path under HKEY_LOCAL_MACHINE, so both roots see the same keys there. Any
// other root value falls through to HKEY_USERS.
std::vector<std::string> PredefinedPath(HKey key) {
  switch (key) {
    case kHkeyClassesRoot:
      return {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Classes"};
    case kHkeyCurrentUser:
      return {"HKEY_CURRENT_USER"};
    case kHkeyLocalMachine:
      return {"HKEY_LOCAL_MACHINE"};
    default:
      return {"HKEY_USERS"};
  }
}

// Builds the backslash-joined path used in messages, e.g. {"HKEY_CURRENT_USER", "Software"} gives
// HKEY_CURRENT_USER\Software.
std::string JoinPath(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& p : path) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

// These types keep their data as UTF-16; the A edge converts it to and from CP-1252.
bool IsStringType(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// The process's view of the registry file and its open handles.
class Store {
 public:
  // Built on first use; initialization of a function-local static is thread-safe.
  static Store& Get() {
    static Store* store = new Store;  // never destroyed: handles may be closed at exit
    return *store;
  }

  // Guards every member of the Store. Core functions hold it for the whole call, file I/O
  // included, so threads of one process take turns; other processes are kept out by the flock in
  // Write.
  std::mutex mu;

  // Brings the tree up to date with the file. Needs mu.
  int32_t Refresh() {
    // The file name is fetched on every refresh; when it differs, the cached tree belongs to
    // another file and loaded_ is cleared so it is read afresh.
    std::filesystem::path file = RegistryFile();
    if (file != file_) {
      file_ = file;
      loaded_ = false;
    }
    struct stat st;
    // A missing file counts as an empty registry. Any other stat failure is a read error.
    if (::stat(file_.c_str(), &st) != 0) {
      if (errno != ENOENT) return IoError(false, "cannot read " + file_.string(), errno);
      // The tree is cleared only when nothing was loaded yet or the tree came from a file that has
      // since gone.
      if (!loaded_ || stamp_.exists) {
        tree_ = Tree{};
        stamp_ = Stamp{};
        parse_status_ = Status::Ok();
        loaded_ = true;
      }
      return win32::kErrorSuccess;
    }
    // An unchanged stamp means the tree is current. A failed earlier parse is reported again
    // through Parsed without re-reading.
    if (loaded_ && StampOf(st) == stamp_) return Parsed();
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {  // replaced between stat and open: look again
        loaded_ = false;
        // The retry starts again from stat, so a file that is now absent takes the empty-tree
        // branch above.
        return Refresh();
      }
      return IoError(false, "cannot open " + file_.string(), errno);
    }
    std::string text;
    int err = 0;
    // Size and stamp come from fstat on the open descriptor, not from the earlier stat, so they
    // describe the file actually read even if it was replaced in between.
    if (::fstat(fd, &st) != 0) {
      err = errno;
    } else {
      text.resize(static_cast<size_t>(st.st_size));
      size_t done = 0;
      // Reads until the fstat size is filled, retrying on EINTR. If the file turns out shorter, n
      // == 0 ends the loop and the text is cut to the bytes that arrived.
      while (done < text.size()) {
        ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = errno;
          break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
      }
      text.resize(done);
    }
    ::close(fd);
    if (err != 0) return IoError(false, "cannot read " + file_.string(), err);
    // The stamp is recorded even when parsing fails, so an unchanged malformed file is not read
    // again; Parsed keeps returning kErrorBadDb until the file changes.
    stamp_ = StampOf(st);
    loaded_ = true;
    parse_status_ = regtree::Parse(text, file_.string(), &tree_);
    // A malformed file leaves an empty tree, never a partly filled one.
    if (!parse_status_.ok()) tree_ = Tree{};
    return Parsed();
  }

  // Runs `change` on the tree under the file lock and saves the result when
  // it reports a change. Needs mu.
  template <typename F>
  int32_t Write(F change) {
    // The lock file sits beside the registry file and is created when missing, so every process
    // flocks the same file.
    std::filesystem::path file = RegistryFile();
    std::string lock_name = file.string() + ".lock";
    int lock_fd = ::open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd < 0) return IoError(true, "cannot open " + lock_name, errno);
    // Waits for the exclusive lock and retries only on EINTR. Any other error closes the
    // descriptor and fails.
    while (::flock(lock_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int err = errno;
        ::close(lock_fd);
        return IoError(true, "cannot lock " + lock_name, err);
      }
    }
    // Cleanup and refresh both run under the lock. The refresh picks up saves made by other
    // processes, so the change is applied to the newest file and not to a stale cache.
    RemoveStaleTemporaries(file);
    int32_t result = Refresh();
    if (result == win32::kErrorSuccess) {
      bool changed = false;
      result = change(tree_, &changed);
      // Save runs only when the change succeeded and reported a change, so writing an identical
      // value leaves the file and its stamp alone.
      if (result == win32::kErrorSuccess && changed) result = Save();
    }
    ::close(lock_fd);  // releases the lock
    return result;
  }

  const Tree& tree() const { return tree_; }
  // The same tree object that Write hands to its change.
  Tree& mutable_tree() { return tree_; }

  // Values step by 4 starting after 0x100, go back to 0x100 before reaching 0x7FFFFFF0, and skip
  // any value still open, so a live handle is never given out twice. The first handle is 0x104 and
  // the next is 0x108.
  HKey AddHandle(std::vector<std::string> path, uint32_t access) {
    do {
      next_handle_ += 4;
      if (next_handle_ >= 0x7FFFFFF0u) next_handle_ = 0x100;
    } while (handles_.count(next_handle_) != 0);
    handles_[next_handle_] = HandleInfo{std::move(path), access};
    return next_handle_;
  }
  // Returns false for a value that is not open; CoreCloseKey reports that as an invalid handle.
  bool RemoveHandle(HKey key) { return handles_.erase(key) != 0; }
  // The pointer stays valid only while mu is held and the handle is not removed.
  const HandleInfo* FindHandle(HKey key) const {
    auto it = handles_.find(key);
    return it == handles_.end() ? nullptr : &it->second;
  }

 private:
  // Turns the stored parse result into a return code and copies its message into this thread's
  // detail.
  int32_t Parsed() {
    if (parse_status_.ok()) return win32::kErrorSuccess;
    return Fail(win32::kErrorBadDb, parse_status_.message());
  }

  // A writer killed between creating its "<file>.tmp.<pid>" and the rename
  // leaves the file behind. Every writer holds the lock while its temporary
  // file exists, so under the lock any other writer's one is stale.
  static void RemoveStaleTemporaries(const std::filesystem::path& file) {
    // Matches "<name>.tmp.<digits>", the pattern Save uses. For a file named reg, reg.tmp.4321 is
    // removed unless 4321 is this process's pid.
    const std::string prefix = file.filename().string() + ".tmp.";
    std::error_code ec;
    std::filesystem::directory_iterator it(file.parent_path(), ec);
    // If the folder cannot be listed, only the cleanup is skipped.
    if (ec) return;
    const std::string mine = prefix + std::to_string(::getpid());
    for (const auto& entry : it) {
      const std::string name = entry.path().filename().string();
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      // Only digits may follow the prefix, so a name such as reg.tmp.old is kept.
      if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
      // Skips the name this process's own Save uses.
      if (name == mine) continue;
      std::filesystem::remove(entry.path(), ec);
    }
  }

  // Serializes the whole tree and replaces the file through a pid-named temporary.
  int32_t Save() {
    const std::string text = regtree::Serialize(tree_);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp.%d", static_cast<int>(::getpid()));
    FileReplacement how;
    how.new_file_mode = 0644;
    how.temporary = file_.string() + suffix;
    struct stat st;
    // Runs on the temporary file before it is closed and renamed. It sets both file times and
    // captures the fstat result in st, which becomes the new stamp.
    how.before_close = [&](int fd) {
      // Strictly increasing modification times, so a reader never mistakes a
      // new file for one it has seen (inode numbers are reused).
      struct timespec now;
      ::clock_gettime(CLOCK_REALTIME, &now);
      int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
      // If the clock is not past the last stamp, the time is bumped by 1 ns: a stored mtime of
      // 1000000000500 with a clock reading of 1000000000400 gives 1000000000501.
      if (stamp_.exists && ns <= stamp_.mtime_ns) ns = stamp_.mtime_ns + 1;
      struct timespec times[2];
      // Access and modification times get the same value, split into seconds and nanoseconds:
      // 1000000000501 ns is 1000 s plus 501 ns.
      times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
      times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
      if (::futimens(fd, times) != 0) return errno;
      if (::fstat(fd, &st) != 0) return errno;
      return 0;
    };
    const FileReplaced replaced = ReplaceFile(file_, text, how);
    // The temporary could not be created, so the file is untouched. Clearing loaded_ makes the
    // next Refresh re-read the file and drop the change that exists only in tree_.
    if (!replaced.made) {
      loaded_ = false;
      return IoError(true, "cannot create " + how.temporary.string(), replaced.error);
    }
    if (replaced.error != 0) {
      loaded_ = false;  // the tree holds an unsaved change: read the file again
      return IoError(true, "cannot write " + file_.string(), replaced.error);
    }
    // Recording the new file's own stamp lets the next Refresh skip re-reading what this process
    // has just written.
    stamp_ = StampOf(st);
    return win32::kErrorSuccess;
  }

  // The file the tree belongs to; empty until the first Refresh.
  std::filesystem::path file_;
  // When false, the next Refresh reads the file whatever the stamp says.
  bool loaded_ = false;
  Stamp stamp_;
  Tree tree_;
  // Result of the last parse, replayed by Parsed while the stamp is unchanged.
  Status parse_status_;
  // Holds only handles returned by AddHandle; roots are resolved in HandlePath without an entry.
  std::unordered_map<HKey, HandleInfo> handles_;
  HKey next_handle_ = 0x100;
};

// ---- Core operations on UTF-8 names; callers hold Store::mu -----------------

int32_t HandlePath(const Store& store, HKey key, std::vector<std::string>* path, uint32_t* access) {
  // Roots always carry full access. Other handles give back the path and mask stored when they
  // were opened.
  if (IsPredefined(key)) {
    *path = PredefinedPath(key);
    *access = kKeyAllAccess;
    return win32::kErrorSuccess;
  }
  const HandleInfo* info = store.FindHandle(key);
  if (info == nullptr) return Fail(win32::kErrorInvalidHandle, "not an open registry key handle");
  *path = info->path;
  *access = info->access;
  return win32::kErrorSuccess;
}

// Walks the path one name at a time from the unnamed top key; an empty path yields the top key
// itself.
Key* FindKey(const Tree& tree, const std::vector<std::string>& path) {
  const Key* k = &tree.top;
  for (const std::string& p : path) {
    k = k->FindSubkey(p);
    if (k == nullptr) return nullptr;
  }
  return const_cast<Key*>(k);
}

// Walks the path and asks AddSubkey for each part, with class_text for any part it adds. *created
// reflects the made flag of the last part only.
Key* EnsureKey(Tree& tree, const std::vector<std::string>& path, std::string_view class_text,
               bool* created) {
  Key* k = &tree.top;
  bool any = false;
  for (const std::string& p : path) {
    bool made = false;
    k = k->AddSubkey(p, class_text, &made);
    any = made;
  }
  if (created != nullptr) *created = any;
  return k;
}

// A shared empty key, allocated once and never freed, that stands in for a root the file does not
// mention.
const Key& EmptyKey() {
  static const Key* empty = new Key;
  return *empty;
}

// The key a handle stands for, for reading. A predefined root that is not in
// the file yet reads as an empty key.
int32_t KeyForRead(Store& store, HKey handle, uint32_t need, const Key** key,
                   std::vector<std::string>* path_out = nullptr) {
  // The access check comes before the refresh, so a handle without the needed rights fails without
  // touching the file.
  std::vector<std::string> path;
  uint32_t access = 0;
  if (int32_t r = HandlePath(store, handle, &path, &access)) return r;
  if ((access & need) != need)
    return Fail(win32::kErrorAccessDenied, "the key was not opened for this access");
  if (int32_t r = store.Refresh()) return r;
  // The key is found by path on every call, so a key deleted through another handle or by another
  // process shows up as kErrorKeyDeleted.
  const Key* k = FindKey(store.tree(), path);
  if (k == nullptr) {
    if (!IsPredefined(handle))
      return Fail(win32::kErrorKeyDeleted, JoinPath(path) + " was deleted");
    k = &EmptyKey();
  }
  *key = k;
  if (path_out != nullptr) *path_out = std::move(path);
  return win32::kErrorSuccess;
}

// Runs `change` on the handle's key under the file lock. A predefined root
// that the file does not hold yet is added when `add_root` is set (its keys
// come with the change), else the change finds nothing.
template <typename F>
int32_t ChangeKey(Store& store, HKey handle, uint32_t need, bool add_root, F change) {
  // Resolves the handle and checks access outside the file lock; the key itself is found inside
  // Write on the tree as re-read under the lock.
  std::vector<std::string> path;
  uint32_t access = 0;
  if (int32_t r = HandlePath(store, handle, &path, &access)) return r;
  if ((access & need) != need)
    return Fail(win32::kErrorAccessDenied, "the key was not opened for this access");
  bool predefined = IsPredefined(handle);
  return store.Write([&](Tree& tree, bool* changed) -> int32_t {
    Key* k = FindKey(tree, path);
    if (k == nullptr) {
      if (!predefined) return Fail(win32::kErrorKeyDeleted, JoinPath(path) + " was deleted");
      // When add_root is false (deletions), a root missing from the file reports not found instead
      // of being added.
      if (!add_root) return Fail(win32::kErrorFileNotFound, "nothing under " + JoinPath(path));
      k = EnsureKey(tree, path, "", nullptr);
    }
    return change(*k, path, changed);
  });
}

// Applied to class texts and value names; a CR or LF in either is refused before anything is
// locked.
bool ValidText(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// Splits the subkey path, resolves the parent, then checks existence twice: on the refreshed tree
// without the file lock, and again inside Write, because another process may add or delete keys in
// between. A key that already exists opens without create rights on the parent.
int32_t CoreCreateKey(HKey parent, std::string_view sub_key, std::string_view class_text,
                      uint32_t options, uint32_t access, HKey* result, uint32_t* disposition) {
  if (result == nullptr) return Fail(win32::kErrorInvalidParameter, "no place for the key handle");
  // Anything other than non-volatile, including a volatile key, is refused.
  if (options != kRegOptionNonVolatile) {
    return Fail(win32::kErrorInvalidParameter, "only non-volatile keys are supported");
  }
  if (!ValidText(class_text))
    return Fail(win32::kErrorInvalidParameter, "a class text cannot hold line breaks");
  std::vector<std::string> parts;
  if (int32_t r = regtree::SplitPath(sub_key, &parts)) {
    return Fail(r, "bad key name \"" + std::string(sub_key) + "\"");
  }
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  std::vector<std::string> path;
  uint32_t parent_access = 0;
  if (int32_t r = HandlePath(store, parent, &path, &parent_access)) return r;
  std::vector<std::string> full = path;
  full.insert(full.end(), parts.begin(), parts.end());
  bool predefined = IsPredefined(parent);
  if (int32_t r = store.Refresh()) return r;
  // A deleted parent cannot receive new keys; a root can, since EnsureKey adds the root along with
  // the path.
  if (FindKey(store.tree(), path) == nullptr && !predefined) {
    return Fail(win32::kErrorKeyDeleted, JoinPath(path) + " was deleted");
  }
  bool created = false;
  if (FindKey(store.tree(), full) == nullptr) {
    // Create rights are needed only when something is going to be added.
    if ((parent_access & kKeyCreateSubKey) == 0) {
      return Fail(win32::kErrorAccessDenied, "the parent key was not opened to create subkeys");
    }
    int32_t r = store.Write([&](Tree& tree, bool* changed) -> int32_t {
      if (FindKey(tree, path) == nullptr && !predefined) {
        return Fail(win32::kErrorKeyDeleted, JoinPath(path) + " was deleted");
      }
      // created is set inside the locked write, so a key made by another process in the meantime
      // reports kRegOpenedExistingKey.
      EnsureKey(tree, full, class_text, &created);
      *changed = created;
      return win32::kErrorSuccess;
    });
    if (r != win32::kErrorSuccess) return r;
  }
  *result = store.AddHandle(std::move(full), access);
  if (disposition != nullptr) *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
  return win32::kErrorSuccess;
}

// Opening takes no file lock; it only reads the refreshed tree.
int32_t CoreOpenKey(HKey parent, std::string_view sub_key, uint32_t access, HKey* result) {
  if (result == nullptr) return Fail(win32::kErrorInvalidParameter, "no place for the key handle");
  std::vector<std::string> parts;
  if (int32_t r = regtree::SplitPath(sub_key, &parts)) {
    return Fail(r, "bad key name \"" + std::string(sub_key) + "\"");
  }
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  std::vector<std::string> path;
  uint32_t parent_access = 0;
  if (int32_t r = HandlePath(store, parent, &path, &parent_access)) return r;
  if (int32_t r = store.Refresh()) return r;
  std::vector<std::string> full = path;
  full.insert(full.end(), parts.begin(), parts.end());
  if (FindKey(store.tree(), full) == nullptr) {
    // A missing key under a deleted parent reports the parent as deleted, not the key as missing.
    if (FindKey(store.tree(), path) == nullptr && !IsPredefined(parent)) {
      return Fail(win32::kErrorKeyDeleted, JoinPath(path) + " was deleted");
    }
    // A predefined root that the file does not mention yet still opens.
    if (!(parts.empty() && IsPredefined(parent))) {
      // For example, opening "" under HKEY_CURRENT_USER in an empty file succeeds, but opening
      // "Software" under it fails with kErrorFileNotFound.
      return Fail(win32::kErrorFileNotFound, "no key " + JoinPath(full));
    }
  }
  *result = store.AddHandle(std::move(full), access);
  return win32::kErrorSuccess;
}

// Closing a root succeeds and does nothing, since roots are never in the table.
int32_t CoreCloseKey(HKey key) {
  if (IsPredefined(key)) return win32::kErrorSuccess;
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  if (!store.RemoveHandle(key))
    return Fail(win32::kErrorInvalidHandle, "not an open registry key handle");
  return win32::kErrorSuccess;
}

// Names match without regard to case through EqualsNoCase; the first match in stored order is
// copied out.
int32_t CoreQueryValue(HKey key, std::string_view name, RegValue* out) {
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  const Key* k = nullptr;
  std::vector<std::string> path;
  if (int32_t r = KeyForRead(store, key, kKeyQueryValue, &k, &path)) return r;
  for (const RegValue& v : k->values) {
    if (EqualsNoCase(v.name, name)) {
      *out = v;
      return win32::kErrorSuccess;
    }
  }
  return Fail(win32::kErrorFileNotFound,
              JoinPath(path) + " has no value \"" + std::string(name) + "\"");
}

// The name is checked before any lock is taken. Its length is counted in UTF-16 units, so 16383
// BMP characters pass and 16384 fail. add_root is true, so setting a value under a root the file
// lacks adds that root.
int32_t CoreSetValue(HKey key, std::string_view name, uint32_t type, std::vector<uint8_t> data) {
  if (!ValidText(name) || Utf8ToUtf16(name).size() > kMaxValueNameLength) {
    return Fail(win32::kErrorInvalidParameter, "bad value name");
  }
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  return ChangeKey(store, key, kKeySetValue, true,
                   [&](Key& k, const std::vector<std::string>&, bool* changed) -> int32_t {
                     // Reports a change only when the type or bytes differ, so writing the same
                     // value again does not rewrite the file.
                     if (RegValue* v = k.FindValue(name)) {
                       *changed = v->type != type || v->data != data;
                       v->type = type;
                       v->data = std::move(data);
                     } else {
                       // New values go to the end, which is the order enumeration walks.
                       k.values.push_back(RegValue{std::string(name), type, std::move(data)});
                       *changed = true;
                     }
                     return win32::kErrorSuccess;
                   });
}

// Needs set-value rights. A missing value, or a root the file does not hold, gives
// kErrorFileNotFound.
int32_t CoreDeleteValue(HKey key, std::string_view name) {
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  return ChangeKey(store, key, kKeySetValue, false,
                   [&](Key& k, const std::vector<std::string>& path, bool* changed) -> int32_t {
                     if (!k.RemoveValue(name)) {
                       return Fail(win32::kErrorFileNotFound,
                                   JoinPath(path) + " has no value \"" + std::string(name) + "\"");
                     }
                     *changed = true;
                     return win32::kErrorSuccess;
                   });
}

int32_t CoreDeleteKey(HKey key, std::string_view sub_key, bool tree) {
  std::vector<std::string> parts;
  if (int32_t r = regtree::SplitPath(sub_key, &parts)) {
    return Fail(r, "bad key name \"" + std::string(sub_key) + "\"");
  }
  // An empty path without tree would delete the root itself, so it is refused before locking; with
  // tree, the root is emptied instead.
  if (parts.empty() && !tree && IsPredefined(key)) {
    return Fail(win32::kErrorAccessDenied, "a root key cannot be deleted");
  }
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  // need is 0, so deleting asks for no access bits on the handle.
  return ChangeKey(store, key, 0, false,
                   [&](Key& k, const std::vector<std::string>& path, bool* changed) -> int32_t {
                     std::vector<std::string> full = path;
                     full.insert(full.end(), parts.begin(), parts.end());
                     if (parts.empty() && tree) {  // empty the key, keep it
                       *changed = !k.subkeys.empty() || !k.values.empty();
                       k.subkeys.clear();
                       k.values.clear();
                       return win32::kErrorSuccess;
                     }
                     Tree& t = store.mutable_tree();
                     Key* target = FindKey(t, full);
                     if (target == nullptr)
                       return Fail(win32::kErrorFileNotFound, "no key " + JoinPath(full));
                     // Plain deletion refuses a key that has subkeys; values alone do not stop it.
                     if (!tree && !target->subkeys.empty()) {
                       return Fail(win32::kErrorAccessDenied,
                                   JoinPath(full) + " has subkeys and cannot be deleted");
                     }
                     // The parent path is everything but the last name. A one-name path is a root,
                     // such as a handle opened on HKEY_USERS with an empty subkey, and is refused.
                     std::vector<std::string> parent_path(full.begin(), full.end() - 1);
                     if (parent_path.empty())
                       return Fail(win32::kErrorAccessDenied, "a root key cannot be deleted");
                     // The parent lookup cannot fail here, because the target under it was just
                     // found.
                     FindKey(t, parent_path)->RemoveSubkey(full.back());
                     *changed = true;
                     return win32::kErrorSuccess;
                   });
}

// A copy taken while the lock is held, so callers can work out sizes and conversions after
// releasing it.
struct KeyListing {
  std::string class_text;
  std::vector<std::string> subkeys;
  std::vector<std::string> subkey_classes;
  std::vector<RegValue> values;
};

// need lets subkey listing ask for enumerate rights and value listing ask for query rights.
int32_t CoreListKey(HKey key, uint32_t need, KeyListing* out) {
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  const Key* k = nullptr;
  if (int32_t r = KeyForRead(store, key, need, &k)) return r;
  out->class_text = k->class_text;
  for (const auto& sub : k->subkeys) {
    out->subkeys.push_back(sub->name);
    out->subkey_classes.push_back(sub->class_text);
  }
  out->values = k->values;
  return win32::kErrorSuccess;
}

// index counts subkeys in stored order; one past the end gives kErrorNoMoreItems, the usual end of
// an enumeration loop. Each call refreshes, so a change between calls can shift the indices.
int32_t CoreEnumKey(HKey key, uint32_t index, std::string* name, std::string* class_text) {
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  const Key* k = nullptr;
  if (int32_t r = KeyForRead(store, key, kKeyEnumerateSubKeys, &k)) return r;
  if (index >= k->subkeys.size()) return Fail(win32::kErrorNoMoreItems, "no more subkeys");
  *name = k->subkeys[index]->name;
  *class_text = k->subkeys[index]->class_text;
  return win32::kErrorSuccess;
}

// Same protocol as CoreEnumKey, over the values of the key.
int32_t CoreEnumValue(HKey key, uint32_t index, RegValue* out) {
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  const Key* k = nullptr;
  if (int32_t r = KeyForRead(store, key, kKeyQueryValue, &k)) return r;
  if (index >= k->values.size()) return Fail(win32::kErrorNoMoreItems, "no more values");
  *out = k->values[index];
  return win32::kErrorSuccess;
}

// ---- A and W edges -------------------------------------------------------

std::string FromA(const char* s) { return s == nullptr ? std::string() : Cp1252ToUtf8(s); }
// A null pointer becomes the empty string; otherwise the text up to its terminator is converted.
std::string FromW(const char16_t* s) {
  return s == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(s, Utf16Length(s)));
}

// Reads little-endian pairs and drops an odd trailing byte: {0x41, 0x00, 0x42} gives the single
// unit 0x0041.
std::u16string UnitsOf(const std::vector<uint8_t>& data) {
  std::u16string u;
  u.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    u.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return u;
}

// Low byte first: 0x20AC becomes {0xAC, 0x20}.
std::vector<uint8_t> BytesOf(std::u16string_view u) {
  std::vector<uint8_t> out;
  out.reserve(u.size() * 2);
  for (char16_t c : u) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// Stored data as an A-form caller sees it.
std::vector<uint8_t> DataForA(const RegValue& v) {
  // Non-string data passes through unchanged. String data is converted from stored UTF-16 to
  // CP-1252, so "ab" with its terminator is 6 bytes for W callers and 3 for A callers.
  if (!IsStringType(v.type)) return v.data;
  std::string text = Utf16ToCp1252(UnitsOf(v.data));
  return std::vector<uint8_t>(text.begin(), text.end());
}

// String data always ends in a terminator, so no reader runs off its end.
void Terminate(std::u16string* u) {
  // Appends a NUL unit unless the last unit already is one, so "ab" and "ab\0" are stored the same
  // way.
  if (u->empty() || u->back() != 0) u->push_back(0);
}

// The type is reported in every case; without a size pointer nothing else is returned. A null data
// pointer asks only for the size. A buffer that is too small gets the needed size and
// kErrorMoreData, and nothing is copied.
int32_t CopyData(uint32_t value_type, const std::vector<uint8_t>& bytes, uint32_t* type,
                 uint8_t* data, uint32_t* data_size) {
  if (type != nullptr) *type = value_type;
  if (data_size == nullptr) return win32::kErrorSuccess;
  uint32_t needed = static_cast<uint32_t>(bytes.size());
  if (data == nullptr) {
    *data_size = needed;
    return win32::kErrorSuccess;
  }
  if (*data_size < needed) {
    *data_size = needed;
    return Fail(win32::kErrorMoreData, "the buffer is too small");
  }
  if (needed != 0) std::memcpy(data, bytes.data(), needed);
  *data_size = needed;
  return win32::kErrorSuccess;
}

// On input *size counts characters including room for the terminator; on output it excludes the
// terminator. "abc" needs *size of at least 4 and leaves 3. When the buffer is too small, *size is
// left unchanged.
template <typename Char>
int32_t CopyName(const std::basic_string<Char>& text, Char* out, uint32_t* size) {
  if (out == nullptr || size == nullptr)
    return Fail(win32::kErrorInvalidParameter, "no name buffer");
  if (text.size() + 1 > *size) return Fail(win32::kErrorMoreData, "the name buffer is too small");
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  *size = static_cast<uint32_t>(text.size());
  return win32::kErrorSuccess;
}

// Converts a stored UTF-8 name to the caller's form: CP-1252 for char, UTF-16 for char16_t.
template <typename Char>
std::basic_string<Char> Outward(const std::string& utf8);
template <>
std::string Outward<char>(const std::string& utf8) {
  return Utf8ToCp1252(utf8);
}
template <>
std::u16string Outward<char16_t>(const std::string& utf8) {
  return Utf8ToUtf16(utf8);
}

// The class text is optional. With a buffer it is copied like the name; with only a size pointer,
// just its length is reported. Last-write times are not kept and read as 0.
template <typename Char>
int32_t EnumKeyImpl(HKey key, uint32_t index, Char* name, uint32_t* name_size, Char* class_text,
                    uint32_t* class_size, uint64_t* last_write_time) {
  if (name == nullptr || name_size == nullptr)
    return Fail(win32::kErrorInvalidParameter, "no name buffer");
  std::string n, c;
  if (int32_t r = CoreEnumKey(key, index, &n, &c)) return r;
  // A name that does not fit returns kErrorMoreData before the class text is looked at.
  if (int32_t r = CopyName(Outward<Char>(n), name, name_size)) return r;
  if (class_text != nullptr && class_size != nullptr) {
    if (int32_t r = CopyName(Outward<Char>(c), class_text, class_size)) return r;
  } else if (class_size != nullptr) {
    *class_size = static_cast<uint32_t>(Outward<Char>(c).size());
  }
  if (last_write_time != nullptr) *last_write_time = 0;
  return win32::kErrorSuccess;
}

}  // namespace

// ---- Win32-shaped calls ----------------------------------------------------

int32_t RegCreateKeyExA(HKey key, const char* sub_key, uint32_t, const char* class_text,
                        uint32_t options, uint32_t access, const void*, HKey* result,
                        uint32_t* disposition) {
  // The reserved argument and the security argument are ignored.
  return CoreCreateKey(key, FromA(sub_key), FromA(class_text), options, access, result,
                       disposition);
}

int32_t RegCreateKeyExW(HKey key, const char16_t* sub_key, uint32_t, const char16_t* class_text,
                        uint32_t options, uint32_t access, const void*, HKey* result,
                        uint32_t* disposition) {
  return CoreCreateKey(key, FromW(sub_key), FromW(class_text), options, access, result,
                       disposition);
}

int32_t RegOpenKeyExA(HKey key, const char* sub_key, uint32_t, uint32_t access, HKey* result) {
  return CoreOpenKey(key, FromA(sub_key), access, result);
}

int32_t RegOpenKeyExW(HKey key, const char16_t* sub_key, uint32_t, uint32_t access, HKey* result) {
  return CoreOpenKey(key, FromW(sub_key), access, result);
}

int32_t RegCloseKey(HKey key) { return CoreCloseKey(key); }

// Each change is saved as soon as it is made, so a flush only checks that the handle is valid.
int32_t RegFlushKey(HKey key) {
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  std::vector<std::string> path;
  uint32_t access = 0;
  return HandlePath(store, key, &path, &access);
}

// A callers see strings in CP-1252, and the size reported is that of the converted bytes.
int32_t RegQueryValueExA(HKey key, const char* value_name, uint32_t*, uint32_t* type, uint8_t* data,
                         uint32_t* data_size) {
  if (data != nullptr && data_size == nullptr) {
    return Fail(win32::kErrorInvalidParameter, "a data buffer needs its size");
  }
  RegValue v;
  if (int32_t r = CoreQueryValue(key, FromA(value_name), &v)) return r;
  return CopyData(v.type, DataForA(v), type, data, data_size);
}

int32_t RegQueryValueExW(HKey key, const char16_t* value_name, uint32_t*, uint32_t* type,
                         uint8_t* data, uint32_t* data_size) {
  if (data != nullptr && data_size == nullptr) {
    return Fail(win32::kErrorInvalidParameter, "a data buffer needs its size");
  }
  RegValue v;
  if (int32_t r = CoreQueryValue(key, FromW(value_name), &v)) return r;
  return CopyData(v.type, v.data, type, data, data_size);
}

// String data is read as data_size bytes of CP-1252 text, widened and terminated: the 3 bytes
// "hi\0" are stored as 6.
int32_t RegSetValueExA(HKey key, const char* value_name, uint32_t, uint32_t type,
                       const uint8_t* data, uint32_t data_size) {
  if (data == nullptr && data_size != 0) return Fail(win32::kErrorInvalidParameter, "no data");
  std::vector<uint8_t> bytes;
  if (IsStringType(type)) {
    std::u16string u =
        Cp1252ToUtf16(std::string_view(reinterpret_cast<const char*>(data), data_size));
    Terminate(&u);
    bytes = BytesOf(u);
  } else if (data_size != 0) {
    bytes.assign(data, data + data_size);
  }
  return CoreSetValue(key, FromA(value_name), type, std::move(bytes));
}

// Only an even byte count of a string type is read as UTF-16 units and terminated; 4 bytes holding
// "hi" become 6.
int32_t RegSetValueExW(HKey key, const char16_t* value_name, uint32_t, uint32_t type,
                       const uint8_t* data, uint32_t data_size) {
  if (data == nullptr && data_size != 0) return Fail(win32::kErrorInvalidParameter, "no data");
  std::vector<uint8_t> bytes;
  if (data_size != 0) bytes.assign(data, data + data_size);
  if (IsStringType(type) && bytes.size() % 2 == 0) {
    std::u16string u = UnitsOf(bytes);
    Terminate(&u);
    bytes = BytesOf(u);
  }
  return CoreSetValue(key, FromW(value_name), type, std::move(bytes));
}

int32_t RegEnumKeyExA(HKey key, uint32_t index, char* name, uint32_t* name_size, uint32_t*,
                      char* class_text, uint32_t* class_size, uint64_t* last_write_time) {
  return EnumKeyImpl<char>(key, index, name, name_size, class_text, class_size, last_write_time);
}

int32_t RegEnumKeyExW(HKey key, uint32_t index, char16_t* name, uint32_t* name_size, uint32_t*,
                      char16_t* class_text, uint32_t* class_size, uint64_t* last_write_time) {
  return EnumKeyImpl<char16_t>(key, index, name, name_size, class_text, class_size,
                               last_write_time);
}

// Argument checks come before the enumeration, so a bad argument fails without reading the file.
int32_t RegEnumValueA(HKey key, uint32_t index, char* value_name, uint32_t* value_name_size,
                      uint32_t*, uint32_t* type, uint8_t* data, uint32_t* data_size) {
  if (value_name == nullptr || value_name_size == nullptr) {
    return Fail(win32::kErrorInvalidParameter, "no name buffer");
  }
  if (data != nullptr && data_size == nullptr) {
    return Fail(win32::kErrorInvalidParameter, "a data buffer needs its size");
  }
  RegValue v;
  if (int32_t r = CoreEnumValue(key, index, &v)) return r;
  if (int32_t r = CopyName(Utf8ToCp1252(v.name), value_name, value_name_size)) return r;
  return CopyData(v.type, DataForA(v), type, data, data_size);
}

int32_t RegEnumValueW(HKey key, uint32_t index, char16_t* value_name, uint32_t* value_name_size,
                      uint32_t*, uint32_t* type, uint8_t* data, uint32_t* data_size) {
  if (value_name == nullptr || value_name_size == nullptr) {
    return Fail(win32::kErrorInvalidParameter, "no name buffer");
  }
  if (data != nullptr && data_size == nullptr) {
    return Fail(win32::kErrorInvalidParameter, "a data buffer needs its size");
  }
  RegValue v;
  if (int32_t r = CoreEnumValue(key, index, &v)) return r;
  if (int32_t r = CopyName(Utf8ToUtf16(v.name), value_name, value_name_size)) return r;
  return CopyData(v.type, v.data, type, data, data_size);
}

// Lengths are measured in UTF-16 units and data sizes in stored bytes, not in the CP-1252 forms
// that the A calls return.
int32_t RegQueryInfoKeyA(HKey key, char* class_text, uint32_t* class_size, uint32_t*,
                         uint32_t* sub_keys, uint32_t* max_sub_key_len, uint32_t* max_class_len,
                         uint32_t* values, uint32_t* max_value_name_len, uint32_t* max_value_len,
                         uint32_t* security_descriptor_size, uint64_t* last_write_time) {
  KeyListing l;
  // Only query rights are required, even though the subkeys are counted too.
  if (int32_t r = CoreListKey(key, kKeyQueryValue, &l)) return r;
  if (class_text != nullptr) {
    if (int32_t r = CopyName(Utf8ToCp1252(l.class_text), class_text, class_size)) return r;
  } else if (class_size != nullptr) {
    *class_size = static_cast<uint32_t>(Utf8ToCp1252(l.class_text).size());
  }
  uint32_t max_sub = 0, max_cls = 0, max_name = 0, max_data = 0;
  for (size_t i = 0; i < l.subkeys.size(); ++i) {
    max_sub = std::max<uint32_t>(max_sub, static_cast<uint32_t>(Utf8ToUtf16(l.subkeys[i]).size()));
    max_cls =
        std::max<uint32_t>(max_cls, static_cast<uint32_t>(Utf8ToUtf16(l.subkey_classes[i]).size()));
  }
  for (const RegValue& v : l.values) {
    max_name = std::max<uint32_t>(max_name, static_cast<uint32_t>(Utf8ToUtf16(v.name).size()));
    max_data = std::max<uint32_t>(max_data, static_cast<uint32_t>(v.data.size()));
  }
  if (sub_keys != nullptr) *sub_keys = static_cast<uint32_t>(l.subkeys.size());
  if (max_sub_key_len != nullptr) *max_sub_key_len = max_sub;
  if (max_class_len != nullptr) *max_class_len = max_cls;
  if (values != nullptr) *values = static_cast<uint32_t>(l.values.size());
  if (max_value_name_len != nullptr) *max_value_name_len = max_name;
  if (max_value_len != nullptr) *max_value_len = max_data;
  // Security descriptors and write times are not kept, so both read as 0.
  if (security_descriptor_size != nullptr) *security_descriptor_size = 0;
  if (last_write_time != nullptr) *last_write_time = 0;
  return win32::kErrorSuccess;
}

int32_t RegDeleteValueA(HKey key, const char* value_name) {
  return CoreDeleteValue(key, FromA(value_name));
}
int32_t RegDeleteValueW(HKey key, const char16_t* value_name) {
  return CoreDeleteValue(key, FromW(value_name));
}
int32_t RegDeleteKeyA(HKey key, const char* sub_key) {
  return CoreDeleteKey(key, FromA(sub_key), false);
}
int32_t RegDeleteKeyW(HKey key, const char16_t* sub_key) {
  return CoreDeleteKey(key, FromW(sub_key), false);
}
int32_t RegDeleteTreeA(HKey key, const char* sub_key) {
  return CoreDeleteKey(key, FromA(sub_key), true);
}
int32_t RegDeleteTreeW(HKey key, const char16_t* sub_key) {
  return CoreDeleteKey(key, FromW(sub_key), true);
}

// ---- Typed API --------------------------------------------------------------

namespace {

// Reads this thread's t_detail and t_errno, so it must follow the failing Core call with no other
// registry call in between. Access denied without an errno gets EACCES; codes not listed become
// invalid argument.
Status ToStatus(int32_t err) {
  switch (err) {
    case win32::kErrorSuccess:
      return Status::Ok();
    case win32::kErrorFileNotFound:
      return Status(Code::kNotFound, "registry: " + t_detail);
    case win32::kErrorKeyDeleted:
      return Status(Code::kClosed, "registry: " + t_detail);
    case win32::kErrorBadDb:
      return Status(Code::kBadData, "registry file is malformed: " + t_detail);
    case win32::kErrorAccessDenied:
      return Status(Code::kOsError, "registry: access denied: " + t_detail,
                    t_errno != 0 ? t_errno : EACCES);
    case win32::kErrorCantRead:
    case win32::kErrorCantWrite:
      return Status(Code::kOsError, "registry: " + t_detail, t_errno);
    default:
      return Status(Code::kInvalidArgument, "registry: " + t_detail);
  }
}

// Locks mu itself, so it must not be called while mu is held.
std::string KeyText(HKey key) {
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  std::vector<std::string> path;
  uint32_t access = 0;
  if (HandlePath(store, key, &path, &access) != win32::kErrorSuccess) return "(closed key)";
  return JoinPath(path);
}

// Names the key by path, or "(closed key)" when the handle is no longer valid.
Status WrongType(HKey key, std::string_view name, const char* want) {
  return Status(Code::kInvalidArgument, "registry: " + KeyText(key) + " value \"" +
                                            std::string(name) + "\" is not " + want);
}

}  // namespace

// A moved-from key holds 0 and closes nothing.
RegistryKey::~RegistryKey() {
  if (handle_ != 0) CoreCloseKey(handle_);
}

// Closes the handle it owns before taking the other's, and leaves the other holding 0.
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    if (handle_ != 0) CoreCloseKey(handle_);
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

// The handle is owned by the returned key and closed when that key is destroyed.
Result<RegistryKey> RegistryKey::Open(HKey parent, std::string_view path, uint32_t access) {
  HKey h = 0;
  if (int32_t r = CoreOpenKey(parent, path, access, &h)) return ToStatus(r);
  return RegistryKey(h);
}

// *created comes from the disposition, so it is true only when this call added the last key of the
// path.
Result<RegistryKey> RegistryKey::Create(HKey parent, std::string_view path,
                                        std::string_view class_text, bool* created,
                                        uint32_t access) {
  HKey h = 0;
  uint32_t disposition = 0;
  if (int32_t r = CoreCreateKey(parent, path, class_text, kRegOptionNonVolatile, access, &h,
                                &disposition)) {
    return ToStatus(r);
  }
  if (created != nullptr) *created = disposition == kRegCreatedNewKey;
  return RegistryKey(h);
}

// Opens with query rights and closes at once. Any failure, including a bad parent or a malformed
// file, reads as absent.
bool RegistryKey::Exists(HKey parent, std::string_view path) {
  HKey h = 0;
  if (CoreOpenKey(parent, path, kKeyQueryValue, &h) != win32::kErrorSuccess) return false;
  CoreCloseKey(h);
  return true;
}

Result<RegValue> RegistryKey::GetValue(std::string_view name) const {
  RegValue v;
  if (int32_t r = CoreQueryValue(handle_, name, &v)) return ToStatus(r);
  return v;
}

Result<uint32_t> RegistryKey::GetDword(std::string_view name) const {
  Result<RegValue> v = GetValue(name);
  if (!v.ok()) return v.status();
  // A DWORD must be exactly 4 bytes; any other size is reported as the wrong type.
  if (v->type != kRegDword || v->data.size() != 4) return WrongType(handle_, name, "a REG_DWORD");
  const std::vector<uint8_t>& d = v->data;
  // Little-endian: {0x78, 0x56, 0x34, 0x12} gives 0x12345678. The top byte is widened to uint32_t
  // before its shift, so it cannot shift into an int's sign bit.
  return static_cast<uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16) |
                               (static_cast<uint32_t>(d[3]) << 24));
}

Result<std::string> RegistryKey::GetString(std::string_view name) const {
  Result<RegValue> v = GetValue(name);
  if (!v.ok()) return v.status();
  // Accepts both plain and expandable text; this call does no expansion of its own.
  if (v->type != kRegSz && v->type != kRegExpandSz) return WrongType(handle_, name, "a text");
  return regtree::RegSzToUtf8(v->data);
}

Result<std::vector<std::string>> RegistryKey::GetMultiString(std::string_view name) const {
  Result<RegValue> v = GetValue(name);
  if (!v.ok()) return v.status();
  if (v->type != kRegMultiSz) return WrongType(handle_, name, "a REG_MULTI_SZ");
  return regtree::RegMultiSzToUtf8(v->data);
}

Status RegistryKey::SetValue(std::string_view name, uint32_t type,
                             const std::vector<uint8_t>& data) {
  // CoreSetValue takes its data by value, so the caller's vector is copied.
  return ToStatus(CoreSetValue(handle_, name, type, data));
}

Status RegistryKey::SetDword(std::string_view name, uint32_t value) {
  // Stored low byte first: 0x12345678 becomes {0x78, 0x56, 0x34, 0x12}, which GetDword reads back.
  return SetValue(name, kRegDword,
                  {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                   static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

Status RegistryKey::SetString(std::string_view name, std::string_view text) {
  return SetValue(name, kRegSz, regtree::Utf8ToRegSz(text));
}

Status RegistryKey::SetExpandString(std::string_view name, std::string_view text) {
  return SetValue(name, kRegExpandSz, regtree::Utf8ToRegSz(text));
}

Status RegistryKey::SetMultiString(std::string_view name, const std::vector<std::string>& texts) {
  // In a REG_MULTI_SZ value an empty text would read as the end of the list, so it is refused
  // before anything is written.
  for (const std::string& t : texts) {
    if (t.empty()) {
      return Status(Code::kInvalidArgument,
                    "registry: an empty text cannot be part of a REG_MULTI_SZ value");
    }
  }
  return SetValue(name, kRegMultiSz, regtree::Utf8ToRegMultiSz(texts));
}

Status RegistryKey::SetBinary(std::string_view name, const std::vector<uint8_t>& bytes) {
  return SetValue(name, kRegBinary, bytes);
}

Status RegistryKey::DeleteValue(std::string_view name) {
  return ToStatus(CoreDeleteValue(handle_, name));
}

Result<std::vector<std::string>> RegistryKey::SubkeyNames() const {
  KeyListing l;
  if (int32_t r = CoreListKey(handle_, kKeyEnumerateSubKeys, &l)) return ToStatus(r);
  return std::move(l.subkeys);
}

Result<std::vector<RegValue>> RegistryKey::Values() const {
  KeyListing l;
  if (int32_t r = CoreListKey(handle_, kKeyQueryValue, &l)) return ToStatus(r);
  return std::move(l.values);
}

Result<std::string> RegistryKey::ClassText() const {
  KeyListing l;
  if (int32_t r = CoreListKey(handle_, kKeyQueryValue, &l)) return ToStatus(r);
  return std::move(l.class_text);
}

Status RegistryKey::DeleteSubkey(std::string_view path) {
  return ToStatus(CoreDeleteKey(handle_, path, false));
}

Status RegistryKey::DeleteTree(std::string_view path) {
  return ToStatus(CoreDeleteKey(handle_, path, true));
}

// The reverse of ToStatus for callers that hold a Status. Any OS error other than a permission
// error maps to can't-write, since read and write failures share one Status code.
int32_t WinErrorOf(const Status& status) {
  switch (status.code()) {
    case Code::kOk:
      return win32::kErrorSuccess;
    case Code::kNotFound:
      return win32::kErrorFileNotFound;
    case Code::kClosed:
      return win32::kErrorKeyDeleted;
    case Code::kBadData:
      return win32::kErrorBadDb;
    case Code::kOsError: {
      int e = status.os_error();
      if (e == EACCES || e == EPERM || e == EROFS) return win32::kErrorAccessDenied;
      return win32::kErrorCantWrite;
    }
    default:
      return win32::kErrorInvalidParameter;
  }
}

// Forces a refresh, so a malformed or unreadable file is reported before any key is used.
Status CheckRegistryFile() {
  Store& store = Store::Get();
  std::lock_guard<std::mutex> lock(store.mu);
  return ToStatus(store.Refresh());
}

}  // namespace zimo::platform
