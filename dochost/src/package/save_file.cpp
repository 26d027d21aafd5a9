// A save file is named ".NAME.docmill-HOST-PID-XXXXXX" when it must have a name: a later
// save into the folder can then tell a file of a process that is gone from one still being
// written. An unnamed file (O_TMPFILE) needs no clean-up, and gets such a name only for the
// moment between linking it in and renaming it over the target.
#include "package/save_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "docmill/rtl/sysutils.h"

namespace docmill::dochost {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemporaryTag = ".docmill-";

fs::path FolderOfFile(const fs::path& target) {
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// Asked once: a run that saves thousands of documents would ask the kernel for each.
const std::string& HostName() {
  static const std::string name = [] {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return std::string("host");
    std::string text;
    for (const char* c = host; *c; ++c) text += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return text.empty() ? std::string("host") : text;
  }();
  return name;
}

// The part of a temporary file's name before the process id: ".NAME.docmill-HOST-". NAME is
// cut (on a character's boundary) where the whole name would pass the 255 bytes a file name
// may have, so that a target with a long name can be saved too.
std::string TemporaryPrefix(const fs::path& target) {
  const std::string tail = kTemporaryTag + HostName() + "-";
  constexpr size_t kAfterPrefix = 10 + 1 + 6;  // the process id, "-" and six letters
  std::string name = target.filename().string();
  const size_t room = 255 > 1 + tail.size() + kAfterPrefix ? 255 - 1 - tail.size() - kAfterPrefix : 0;
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + tail;
}

// Whether the process is no more: not there at all, or dead and not yet reaped by a parent
// (which, in a container without an init that reaps, it may never be).
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'Z';
}

}  // namespace

void RemoveStaleTemporaries(const fs::path& folder) {
  {
    static std::mutex mutex;
    static std::set<std::pair<pid_t, std::string>> seen;
    std::error_code absolute;
    fs::path key = fs::absolute(folder, absolute);
    std::lock_guard lock(mutex);
    // By process: a forked child that saves has not looked through the folder itself.
    if (!seen.emplace(getpid(), key.lexically_normal().string()).second) return;
  }
  const std::string tag = kTemporaryTag + HostName() + "-";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t at = name.rfind(tag);
    if (name[0] != '.' || at == std::string::npos) continue;
    const size_t pidStart = at + tag.size(), dash = name.find('-', pidStart);
    if (dash == std::string::npos || dash == pidStart || name.size() - dash - 1 != 6) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(pidStart),
                     name.begin() + static_cast<std::ptrdiff_t>(dash), [](char c) { return c >= '0' && c <= '9'; }) ||
        dash - pidStart > 9)
      continue;
    const auto pid = static_cast<pid_t>(std::stol(name.substr(pidStart, dash - pidStart)));
    if (pid == getpid() || !Gone(pid)) continue;
    std::error_code regular;
    if (it->is_regular_file(regular)) unlink(it->path().c_str());
  }
}

void TFileDescriptor::Reset(int fd) {
  if (fFd >= 0) close(fFd);
  fFd = fd;
}

TSaveFile::TSaveFile(const fs::path& target, bool named)
    : fFolder(FolderOfFile(target)), fPrefix(TemporaryPrefix(target)) {
  // Unnamed, no one else can reach the file before it takes its name: it is made with the
  // mode a new file gets, so that a new target needs no change of mode.
  if (!named) fFd.Reset(open(fFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (fFd.IsOpen()) return;
  std::string pattern = (fFolder / (fPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
  fFd.Reset(mkostemp(pattern.data(), O_CLOEXEC));
  if (!fFd.IsOpen())
    throw Exception("cannot create a temporary file in \"" + fFolder.string() + "\" (" + std::strerror(errno) + ")");
  fPath = pattern;
}

TSaveFile::~TSaveFile() {
  fFd.Close();
  if (!fPath.empty()) unlink(fPath.c_str());
}

void TSaveFile::ReplaceTarget(const fs::path& target, bool flush) {
  if (flush && fsync(fFd.Get()) != 0)
    throw Exception(std::string("cannot flush the file to disk (") + std::strerror(errno) + ")");
  // An unnamed file takes a new target's name at once: no temporary name that a kill at the
  // wrong moment would leave behind. A target that exists is replaced through one, and the
  // new file gets the target's permissions first.
  const bool linked = fPath.empty() && LinkAs(target.string());
  if (!linked) {
    struct stat st {};
    mode_t mode;
    if (stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(fFd.Get(), mode);
    if (fPath.empty()) Link();
    fFd.Close();
    if (rename(fPath.c_str(), target.c_str()) != 0)
      throw Exception(std::string("cannot replace the file (") + std::strerror(errno) + ")");
    fPath.clear();
  }
  fFd.Close();
  // The new name lasts only once the folder is on disk too.
  if (!flush) return;
  if (TFileDescriptor folder(open(fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.IsOpen())
    fsync(folder.Get());
}

bool TSaveFile::LinkAs(const std::string& path) {
  // Without the privilege AT_EMPTY_PATH asks for, the file is linked through /proc.
  const std::string self = "/proc/self/fd/" + std::to_string(fFd.Get());
  return linkat(fFd.Get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ||
         (errno != EEXIST && linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0);
}

// Gives the unnamed file a temporary name (a file cannot be linked over an existing one).
void TSaveFile::Link() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Seeded once per thread: opening the system's source of randomness for every save costs
  // more than the rest of a small document's naming. The process id in the name keeps forked
  // processes with the same sequence apart.
  thread_local std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = fPrefix + std::to_string(getpid()) + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const std::string path = (fFolder / name).string();
    if (LinkAs(path)) {
      fPath = path;
      return;
    }
    if (errno != EEXIST) break;
  }
  throw Exception(std::string("cannot give the new file a name (") + std::strerror(errno) + ")");
}

}  // namespace docmill::dochost
