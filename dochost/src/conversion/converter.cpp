/*
 * Converts a document by running soffice in a temporary folder, unless the worker pool makes the
 * PDF first. ConvertDocument copies the input into the folder, starts the process, polls it until
 * it ends or its time is up, and copies the result out. The folder is removed on return and when
 * an exception leaves the function. Progress goes to one watcher shared by the whole process,
 * which the pool reports to as well.
 */
#include "conversion/converter.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "conversion/child_process.h"
#include "conversion/converter_pool.h"
#include "docmill/dochost/conversion.h"
#include "docmill/rtl/sysutils.h"

namespace docmill::dochost {

namespace fs = std::filesystem;

namespace {

// A folder under the system's temporary folder that removes itself.
class TWorkDir {
 public:
  TWorkDir() {
    // mkdtemp replaces the X's in the string itself, so pattern must be writable and afterwards
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "docmill-convert-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw Exception(std::string("cannot create a working folder for LibreOffice (") + std::strerror(errno) + ")");
    fPath = pattern;
  }
  ~TWorkDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // may be running because of another exception.
    std::error_code ec;
    fs::remove_all(fPath, ec);
  }
  // A copy would remove the same folder a second time, perhaps while the other is still using it.
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;
  const fs::path& Path() const { return fPath; }

 private:
  fs::path fPath;
};

ConversionWatcher& Watcher() {
  static ConversionWatcher watcher;
  return watcher;
}

void Notify(const std::string& format, std::chrono::steady_clock::time_point started, int timeLimit, bool finished) {
  if (!Watcher()) return;
  TConversionState state;
  state.format = format;
  state.elapsedSeconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  state.timeLimit = timeLimit;
  state.finished = finished;
  Watcher()(state);
}

// The part before the colon is the extension soffice gives its output; ConvertDocument relies on
// it being equal to format when it looks for the result.
std::string FilterFor(const std::string& format) {
  if (format == "docx") return "docx:MS Word 2007 XML";
  if (format == "doc") return "doc:MS Word 97";
  if (format == "pdf") return "pdf:writer_pdf_Export";
  throw Exception("no conversion to \"" + format + "\" is known");
}

// Runs argv with stdin from /dev/null and both outputs into `log`, in its own process group
// so that a time-out ends soffice together with the office process it starts. Returns the
// exit status as waitpid gives it; raises on a time-out.
int RunWithTimeLimit(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log,
                     int seconds, const std::string& format) {
  // Group 0 makes the child lead a new group whose number is its own pid, which is why kill(-pid)
  // below reaches the child and what it started.
  const pid_t pid = SpawnChild(args, env, 0, -1, -1, log);

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(seconds);
  // Starting at started makes the first notice go out at once; later ones follow about a second
  // apart, though the loop turns every 20 ms.
  auto nextNotice = started;
  int status = 0;
  while (true) {
    // The exit is checked before the deadline, so a child that ended during the last sleep counts
    // as finished and not as timed out.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= nextNotice) {
      Notify(format, started, seconds, false);
      nextNotice += std::chrono::seconds(1);
    }
    if (done < 0 && errno != EINTR)
      throw Exception("lost track of LibreOffice (" + std::string(std::strerror(errno)) + ")");
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      // The killed child still has to be reaped, or it would stay behind as a zombie.
      waitpid(pid, &status, 0);
      // The watcher is told of the end before the exception leaves, so a time-out closes its
      // progress too.
      Notify(format, started, seconds, true);
      throw Exception("LibreOffice did not finish the conversion within " + std::to_string(seconds) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Whatever the office process left behind in its group goes with it.
  kill(-pid, SIGKILL);
  Notify(format, started, seconds, true);
  return status;
}

}  // namespace

int ConversionTimeLimit(int setting) { return setting > 0 ? setting : kConversionTimeLimit; }

// A positive setting is used as it is, without the cap of a day. Otherwise the size adds to the
// base: 170 KB is 174080 bytes, giving 174080 * 12000 / 1048576 = 1992 extra seconds and 2172 in
// all. Multiplying first matters, as dividing first would turn anything below a megabyte into 0.
// The cap of 86400 s is reached at about 7.2 MB.
int PdfConversionTimeLimit(int setting, std::uintmax_t documentBytes) {
  if (setting > 0) return setting;
  const std::uintmax_t extra = documentBytes * kPdfSecondsPerMegabyte / (1024 * 1024);
  return static_cast<int>(std::min<std::uintmax_t>(kConversionTimeLimit + extra, 24 * 3600));
}

// Replaces the watcher before it; an empty one turns the reports off.
void SetConversionWatcher(ConversionWatcher watcher) { Watcher() = std::move(watcher); }

void ReportConversion(const TConversionState& state) {
  if (Watcher()) Watcher()(state);
}

fs::path FindConverter() {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry traditionally means the current folder; it is skipped, so soffice is
    // never picked up from there.
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / "soffice";
    struct stat st {};
    // stat follows symbolic links, so a link to the real program is accepted, while a folder named
    // soffice is not. The first match in PATH order wins.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

void ConvertDocument(const fs::path& input, const std::string& format, const fs::path& output, int timeLimit) {
  // False means the pool did not do the work, and the conversion goes on below with its full time
  // limit. An exception from the pool is passed on without a second try.
  if (format == "pdf" && ConvertPooled(input, output, timeLimit)) return;
  // Looked up first so that an unknown format raises before a folder or process exists.
  const std::string filter = FilterFor(format);
  const fs::path soffice = FindConverter();
  if (soffice.empty()) throw Exception("LibreOffice, which converts it, is not installed (no soffice on PATH)");

  TWorkDir work;
  // LibreOffice names its output after the input; a fixed name makes it predictable
  // whatever the caller's file is called.
  const std::string inputExt = format == "docx" ? "doc" : "docx";
  const fs::path source = work.Path() / ("document." + inputExt);
  const fs::path outDir = work.Path() / "out";
  std::error_code ec;
  fs::create_directory(outDir, ec);
  // The copy is tried only when the folder was made, as a later success would clear the error in
  // ec.
  if (!ec) fs::copy_file(input, source, ec);
  if (ec) throw Exception("cannot prepare the conversion (" + ec.message() + ")");

  const std::vector<std::string> env = EnvironmentWithHome(work.Path());

  const std::vector<std::string> args = {soffice.string(),
                                         "--headless",
                                         "--norestore",
                                         "--nolockcheck",
                                         "-env:UserInstallation=file://" + (work.Path() / "profile").string(),
                                         "--convert-to",
                                         filter,
                                         "--outdir",
                                         outDir.string(),
                                         source.string()};
  const fs::path log = work.Path() / "soffice.log";
  int status = RunWithTimeLimit(args, env, log, timeLimit, format);
  const fs::path result = outDir / ("document." + format);
  // An exit code of 0 is not enough: the output file must exist too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(result)) {
    // The log lies in the working folder, so it has to be read before work goes out of scope.
    std::string why = LastLogLine(log);
    if (why.empty())
      why = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status)) : "it was killed by a signal";
    throw Exception("LibreOffice could not convert it (" + why + ")");
  }
  // A copy, unlike a rename, also works when output is on another file system than the temporary
  // folder.
  fs::copy_file(result, output, fs::copy_options::overwrite_existing, ec);
  if (ec) throw Exception("cannot write the converted file \"" + output.string() + "\" (" + ec.message() + ")");
}

}  // namespace docmill::dochost
