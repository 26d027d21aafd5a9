/*
 * Drives one LibreOffice process through a Python bridge: requests go down one pipe, answers come
 * back line by line on another. ConvertToPdf starts the pair when none is running, sends a request
 * and then loops over ReadLine, whose tick reports progress and checks the group's memory. Errors
 * that make the pair useless go through Fail, which calls Stop before it throws, so the next
 * conversion begins with a new office. An error of the document alone leaves the pair running. The
 * worker's fields are used without a lock, so one conversion must end before the next begins.
 */
#include "conversion/office_worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "conversion/child_process.h"
#include "conversion/uno_bridge.h"
#include "docmill/rtl/sysutils.h"

namespace docmill::dochost {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads errno, so it has to be called before anything else that may change it. As an argument of
// Fail it is evaluated first, ahead of the close and kill calls in Stop.
std::string Errno(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

}  // namespace

// Walks /proc and adds up the resident pages of each process whose group matches. With pages of
// 4096 bytes, a process with 51200 resident pages adds 209715200 bytes, or 200 MB. Pages shared by
// two processes of the group count twice. When /proc cannot be opened the result is 0, which never
// exceeds a limit.
std::size_t ProcessGroupMemory(pid_t group) {
  std::size_t total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  while (dirent* entry = readdir(proc)) {
    // Only the entries named by a number are processes.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    // A process that has ended since it was listed gives -1 here, which equals no running group.
    if (getpgid(pid) != group) continue;
    std::ifstream statm(std::string("/proc/") + entry->d_name + "/statm");
    long pages = 0, resident = 0;
    // The second number of statm is the resident size in pages. If the process ended in the
    // meantime the read fails and nothing is added.
    if (statm >> pages >> resident) total += static_cast<std::size_t>(resident) * static_cast<std::size_t>(page);
  }
  closedir(proc);
  return total;
}

// Starts nothing: the first ConvertToPdf does, and its time limit then covers the office's start
// as well.
TOfficeWorker::TOfficeWorker(fs::path soffice, fs::path python, std::size_t memoryLimit)
    : fSoffice(std::move(soffice)), fPython(std::move(python)), fMemoryLimit(memoryLimit) {}

TOfficeWorker::~TOfficeWorker() { Stop(); }

// Call it only while no office runs, since it overwrites the folder, the pipe ends and the process
// ids. It returns once the bridge has said "ready", which the script sends after it has reached
// the office's pipe.
void TOfficeWorker::Start(Clock::time_point deadline, int timeLimit) {
  // The script tests for the same "docmill-office-" prefix before it removes the folder of a
  // program that has gone. Changed here alone, such folders would stay behind. mkdtemp replaces
  // the six X's in place, so it needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "docmill-office-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw Exception(Errno("cannot create a working folder for LibreOffice"));
  fDir = pattern;
  // Two workers of one process, or of two processes, never share a pipe name.
  static std::atomic<unsigned> serial{0};
  // The process id keeps processes apart and the counter keeps the starts within one apart, as in
  // "docmill-4711-3". A restarted worker gets a new name too, so its bridge cannot reach the
  // previous office. The counter is atomic because workers may start on several threads.
  const std::string pipeName = "docmill-" + std::to_string(getpid()) + "-" + std::to_string(++serial);

  const std::vector<std::string> env = EnvironmentWithHome(fDir);

  // In each pair, index 0 is the reading end and index 1 the writing end. O_CLOEXEC keeps these
  // descriptors out of programs that other threads start: a stray copy of the writing end would
  // hold the bridge's input open after this process has closed it.
  int toBridge[2], fromBridge[2];
  if (pipe2(toBridge, O_CLOEXEC) != 0) throw Exception(Errno("cannot talk to LibreOffice"));
  if (pipe2(fromBridge, O_CLOEXEC) != 0) {
    close(toBridge[0]);
    close(toBridge[1]);
    throw Exception(Errno("cannot talk to LibreOffice"));
  }
  // From here on the worker owns its two ends, and Stop closes them. The bridge's two ends stay
  // local to this method, which must close them on both ways out.
  fToBridge = toBridge[1];
  fFromBridge = fromBridge[0];
  try {
    // The pipe name and the "urp;StarOffice.ComponentContext" part have to match the address the
    // script resolves. The office need not be listening when the bridge starts, because the script
    // keeps trying to connect.
    fOffice = SpawnChild({fSoffice.string(), "--headless", "--invisible", "--norestore", "--nolockcheck", "--nologo",
                          "--nodefault", "-env:UserInstallation=file://" + (fDir / "profile").string(),
                          "--accept=pipe,name=" + pipeName + ";urp;StarOffice.ComponentContext"},
                         env, 0, -1, -1, fDir / "office.log");
    // Set before the bridge is spawned: if that throws, Stop already knows the group and kills the
    // office.
    fGroup = fOffice;
    fBridge = SpawnChild({fPython.string(), "-c", kUnoBridgeScript, pipeName}, env, fGroup, toBridge[0], fromBridge[1],
                         fDir / "bridge.log");
  } catch (...) {
    close(toBridge[0]);
    close(fromBridge[1]);
    Stop();
    throw;
  }
  // The bridge must be the only holder of its ends. With a copy left open here, ReadLine would
  // never see the end of the stream when the bridge dies, and Send would never get EPIPE.
  close(toBridge[0]);
  close(fromBridge[1]);
  ++fStarts;
  bool ended = false;
  // An office that ended will never serve its pipe: the bridge would wait for it in vain.
  auto watchOffice = [&] {
    int status = 0;
    // waitpid reports an ended child only once, so the result is kept in `ended` for later calls.
    if (waitpid(fOffice, &status, WNOHANG) == fOffice) ended = true;
    return ended;
  };
  std::optional<std::string> line;
  try {
    line = ReadLine(deadline, watchOffice);
  } catch (const Exception&) {
    watchOffice();
    if (!ended) throw;
  }
  if (ended) {
    fOffice = -1;  // reaped already
    // When the watch saw the office end, fGroup still names the group, so the kill in Stop reaches
    // the bridge that was left in it.
    Stop();
    throw EOfficeUnavailable("LibreOffice ended instead of serving its remote interface");
  }
  // With the office still there, a missing line means that the deadline has passed.
  if (!line) Fail("LibreOffice did not finish the conversion within " + std::to_string(timeLimit) + " s");
  // The script's other first answer is "dead" with a cause: "dead no answer from LibreOffice: ..."
  // is reported without its first word. For a line without a space, npos + 1 wraps to 0 and the
  // whole line is shown.
  if (*line != "ready") Fail("LibreOffice did not start (" + line->substr(line->find(' ') + 1) + ")");
}

// Can be called in any state and more than once, as each step is skipped when its field holds
// nothing. The order matters: the kill comes before the waits, which would otherwise block on
// running processes, and the folder goes last, when the two children no longer write to it.
void TOfficeWorker::Stop() {
  if (fToBridge >= 0) close(fToBridge);
  if (fFromBridge >= 0) close(fFromBridge);
  fToBridge = fFromBridge = -1;
  fPending.clear();
  // The guard is essential: with fGroup at -1 the call would signal process 1, and with 0 the
  // group of this very process.
  if (fGroup > 0) kill(-fGroup, SIGKILL);
  if (fOffice > 0) waitpid(fOffice, nullptr, 0);
  if (fBridge > 0) waitpid(fBridge, nullptr, 0);
  fOffice = fBridge = fGroup = -1;
  if (!fDir.empty()) {
    // The error code form does not throw when a file cannot be removed. Stop also runs in the
    // destructor and just before Fail throws its own cause.
    std::error_code ec;
    fs::remove_all(fDir, ec);
    fDir.clear();
  }
}

void TOfficeWorker::Fail(const std::string& cause) {
  Stop();
  throw Exception(cause);
}

// Writes the whole request, however many write calls that takes, and raises through Fail if the
// pipe breaks.
void TOfficeWorker::Send(const std::string& line) {
  // A bridge that has just died must not end this process with SIGPIPE: the signal is held
  // back for this thread and a pending one taken away again.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  size_t written = 0;
  int error = 0;
  while (written < line.size()) {
    ssize_t n = write(fToBridge, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept at once, because the signal calls below may change errno before the message is built.
      error = errno;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (error == EPIPE) {
    // A zero timeout takes the pending signal if there is one and does not wait. Left pending, it
    // would be delivered as soon as the old mask is restored.
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) Fail("LibreOffice stopped before the conversion (" + std::string(std::strerror(error)) + ")");
}

// Collects bytes in fPending until they hold a line break, and hands out one line a call without
// it. A single read may bring "pages 1 9\npages 2 9\n": the first call returns "pages 1 9" and the
// next finds its line without polling.
std::optional<std::string> TOfficeWorker::ReadLine(Clock::time_point deadline, const std::function<bool()>& tick) {
  auto nextTick = Clock::now() + std::chrono::seconds(1);
  while (true) {
    // Looked at before the clock, so a line already buffered is still delivered when the deadline
    // has passed.
    if (size_t end = fPending.find('\n'); end != std::string::npos) {
      std::string line = fPending.substr(0, end);
      fPending.erase(0, end + 1);
      return line;
    }
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    if (now >= nextTick) {
      if (tick()) return std::nullopt;
      nextTick += std::chrono::seconds(1);
    }
    const auto wait = std::min(deadline, nextTick) - now;
    pollfd fd{fFromBridge, POLLIN, 0};
    // The cast rounds down, so the last 0.4 ms before a tick would become a timeout of 0 and the
    // loop would spin. The added millisecond makes poll sleep just past the moment instead.
    int ready = poll(&fd, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Fail(Errno("lost track of LibreOffice"));
    // A timeout is no error: the next round checks the deadline and the tick.
    if (ready == 0) continue;
    char buffer[4096];
    ssize_t n = read(fFromBridge, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Has to be read before Fail, as Stop deletes the folder that holds the log. A read of 0
      // bytes means that the bridge's end is closed.
      std::string why = LastLogLine(fDir / "bridge.log");
      Fail("LibreOffice stopped during the conversion" + (why.empty() ? std::string() : " (" + why + ")"));
    }
    fPending.append(buffer, static_cast<size_t>(n));
  }
}

// Sends one request and follows its answers until "ok", "fail" or an error. The PDF is first made
// in the worker's folder and copied to `output` after "ok", so a broken export leaves an existing
// `output` untouched.
TOfficeWorker::TResult TOfficeWorker::ConvertToPdf(const fs::path& input, const fs::path& output, int timeLimit,
                                                   const TProgress& progress) {
  // Taken before Start, so that both share one limit: of 120 seconds, an office that needs 8 to
  // start leaves 112 for the document.
  const auto deadline = Clock::now() + std::chrono::seconds(timeLimit);
  if (fGroup <= 0) Start(deadline, timeLimit);
  const fs::path result = fDir / "document.pdf";
  std::error_code ec;
  // Clears what an earlier document may have left under this name. A missing file is not an error.
  fs::remove(result, ec);
  // The bridge turns the path into a file URL, which needs an absolute path.
  const fs::path source = fs::absolute(input, ec);
  if (source.string().find_first_of("\t\n") != std::string::npos)
    throw Exception("its path holds a tab or a line break, which cannot be handed to LibreOffice");
  Send("pdf\t" + source.string() + "\t" + result.string() + "\n");

  int done = 0, count = 0;
  std::string overMemory;
  // Returning true makes ReadLine give up with nullopt, just as the deadline does. The text in
  // overMemory tells the two apart, which is why the loop tests it first.
  auto tick = [&] {
    const std::size_t memory = ProcessGroupMemory(fGroup);
    if (memory > fMemoryLimit)
      overMemory = "LibreOffice grew past its memory limit of " + std::to_string(fMemoryLimit >> 20) + " MB (" +
                   std::to_string(memory >> 20) + " MB)";
    progress(done, count);
    return !overMemory.empty();
  };
  while (true) {
    std::optional<std::string> line = ReadLine(deadline, tick);
    if (!overMemory.empty()) Fail(overMemory);
    if (!line) Fail("LibreOffice did not finish the conversion within " + std::to_string(timeLimit) + " s");
    // Splits "pages 3 40" into "pages" and "3 40". A line without a space is all kind, and rest
    // stays empty.
    const std::string kind = line->substr(0, line->find(' '));
    const std::string rest = line->size() > kind.size() ? line->substr(kind.size() + 1) : std::string();
    if (kind == "pages") {
      std::sscanf(rest.c_str(), "%d %d", &done, &count);
      progress(done, count);
    } else if (kind == "ok") {
      // Copied rather than renamed, because the temporary folder and `output` may be on different
      // file systems, where a rename fails.
      fs::copy_file(result, output, fs::copy_options::overwrite_existing, ec);
      // This form does not touch `ec`, so an error of the copy is still there for the test below.
      fs::remove(result);
      if (ec) throw Exception("cannot write the converted file \"" + output.string() + "\" (" + ec.message() + ")");
      // An office that kept what it grew to would carry it into the next document.
      if (ProcessGroupMemory(fGroup) > fMemoryLimit / 2) Stop();
      // The figures come from `rest`, a local string, so they are still there if the worker has
      // just been stopped.
      TResult converted;
      std::sscanf(rest.c_str(), "%d %d", &converted.pages, &converted.tablesCut);
      return converted;
    } else if (kind == "fail") {
      // Thrown without Stop, because the bridge has found the office still answering: the same
      // pair takes the next document.
      throw Exception("LibreOffice could not convert it (" + rest + ")");
    } else {
      // After "dead" the bridge exits, and after an unknown answer the two sides no longer agree
      // on where they are. In both cases the pair is ended.
      Fail(kind == "dead" ? rest : "LibreOffice answered \"" + *line + "\"");
    }
  }
}

}  // namespace docmill::dochost
