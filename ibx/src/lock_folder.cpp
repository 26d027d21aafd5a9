#include "docmill/ibx/lock_folder.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "docmill/rtl/sysutils.h"

namespace docmill {

namespace {
// Firebird's own default, where the engine keeps its locks unless told otherwise.
constexpr const char* kSharedFolder = "/tmp/firebird";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

std::string UseOwnFirebirdLockFolder() {
  if (std::string set = Env("FIREBIRD_LOCK"); !set.empty()) return set;
  // Root and the firebird group keep the shared folder: a server on the machine uses it too.
  if (access(kSharedFolder, W_OK | X_OK) == 0) return kSharedFolder;
  const uid_t uid = geteuid();
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  const std::string folder = !runtime.empty() && access(runtime.c_str(), W_OK | X_OK) == 0
                                 ? runtime + "/firebird"
                                 : fmt::format("/tmp/firebird-{}", uid);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception(fmt::format("Cannot make the lock folder \"{}\" of the embedded Firebird engine ({})", folder,
                                std::strerror(errno)));
  // In /tmp another user could have made it first, or put a link there.
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0)
    throw Exception(
        fmt::format("The lock folder \"{}\" of the embedded Firebird engine is not the user's own; set "
                    "FIREBIRD_LOCK to a folder of your own",
                    folder));
  setenv("FIREBIRD_LOCK", folder.c_str(), 1);
  return folder;
}

}  // namespace docmill
