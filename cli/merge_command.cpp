// docmill merge TEMPLATE --each DATASET --out PATTERN [--data F] [--db … --query …]
//   [--key FIELD] [--jobs N] [--shard K/N] [--manifest FILE] [--resume] [--mkdir]
//   [--pdf [--pdf-workers M]]:
// one document per record of DATASET (TMailMerge), written to a file named after the record.
//
// Records are numbered from 1 in their data set's order. The documents are built by --jobs
// processes forked once the template is held and the data read, so each starts from that
// state; a document's bytes depend only on its record. A record that fails is reported on
// standard error and in the manifest and leaves no file; the others go on, and the exit
// status is 1. The manifest (JSON Lines, one line per record built) is appended to line by
// line with one write each, so a killed run leaves whole lines, and --resume skips the
// records whose last line says done and whose file still has that line's hash.
//
// With --pdf each document is also laid out as a PDF beside it, by the converter pool of
// the document host (LibreOffice kept running, each office with a profile of its own) on
// threads of this process: a record is done once both files are whole, and a record whose
// conversion fails (an office that died or passed its time limit is restarted for the next
// one) is failed and leaves neither.
#include <fcntl.h>
#include <nettle/sha2.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_output.h"

#include "build_command.h"
#include "command.h"
#include "data_file.h"
#include "db_source.h"
#include "docmill/engine/mail_merge.h"
#include "docmill/dochost/conversion.h"
#include "docmill/dochost/native.h"
#include "docmill/engine/progress.h"
#include "merge_into.h"
#include "texts.h"

namespace docmill::cli {
namespace {

namespace fs = std::filesystem;

struct TMergeOptions {
  std::string templatePath, each, outPattern, intoPath, dataPath, keyField, shard, manifestPath;
  int jobs = 0;
  int pdfWorkers = -1;  // -1: the host's default
  bool pdf = false;
  bool resume = false;
  bool makeFolders = false;
  bool allStories = false;
  bool strict = false;     // the template language's markers are plain text
  bool dataGiven = false;  // --data, also with an empty name, which the reader refuses
  TDbOptions db;
};

// What became of one record.
struct TOutcome {
  int32_t record = 0;
  bool done = false;
  uint64_t bytes = 0;
  std::string sha256;
  std::string message;
  uint64_t pdfBytes = 0;  // with --pdf
  std::string pdfSha256;
};

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// The file's size and SHA-256 in hex; false when it cannot be read.
bool HashFile(const std::string& path, uint64_t& bytes, std::string& hex) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  sha256_ctx ctx;
  sha256_init(&ctx);
  char buffer[64 * 1024];
  bytes = 0;
  while (in) {
    in.read(buffer, sizeof buffer);
    const auto n = static_cast<size_t>(in.gcount());
    sha256_update(&ctx, n, reinterpret_cast<const uint8_t*>(buffer));
    bytes += n;
  }
  if (in.bad()) return false;
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  hex.clear();
  for (uint8_t b : digest) hex += fmt::format("{:02x}", b);
  return true;
}

// "K/N" with 0 <= K < N.
void ParseShard(const std::string& text, int& k, int& n) {
  k = 0;
  n = 1;
  if (text.empty()) return;
  size_t slash = text.find('/');
  try {
    if (slash == std::string::npos) throw std::invalid_argument(text);
    size_t used = 0;
    k = std::stoi(text.substr(0, slash), &used);
    if (used != slash) throw std::invalid_argument(text);
    n = std::stoi(text.substr(slash + 1), &used);
    if (used != text.size() - slash - 1) throw std::invalid_argument(text);
  } catch (const std::logic_error&) { n = 0; }
  if (n < 1 || k < 0 || k >= n)
    throw Exception(TrFormat("--shard takes K/N with 0 ≤ K < N (for instance 0/4), not \"{}\"", text));
}

// The manifest's lines as a run left them: per record its last whole line.
std::map<int32_t, nlohmann::json> ReadManifest(const std::string& path) {
  std::map<int32_t, nlohmann::json> last;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object() || !entry.contains("record") || !entry["record"].is_number_integer())
      continue;  // a line a killed run left unfinished
    const auto record = entry["record"].get<int32_t>();
    last[record] = std::move(entry);
  }
  return last;
}

class TManifest {
 public:
  void Open(const std::string& path, bool append) {
    if (path.empty()) return;
    fFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC), 0644);
    if (fFd < 0) throw Exception(TrFormat("Cannot open the manifest \"{}\": {}", path, std::strerror(errno)));
  }
  ~TManifest() {
    if (fFd >= 0) ::close(fFd);
  }
  // One line in one write, so that a killed run leaves it whole or not at all.
  // `pdf` is the PDF's name with --pdf, else empty.
  void Write(const TOutcome& outcome, const std::string& key, const std::string& file, const std::string& pdf) {
    if (fFd < 0) return;
    nlohmann::json line = {{"record", outcome.record},
                           {"key", key},
                           {"file", file},
                           {"bytes", outcome.bytes},
                           {"sha256", outcome.sha256},
                           {"status", outcome.done ? "done" : "failed"},
                           {"message", outcome.message}};
    if (!pdf.empty()) {
      line["pdf"] = pdf;
      line["pdf_bytes"] = outcome.pdfBytes;
      line["pdf_sha256"] = outcome.pdfSha256;
    }
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (::write(fFd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw Exception(TrFormat("Cannot append to the manifest: {}", std::strerror(errno)));
  }

 private:
  int fFd = -1;
};

// Records done, failed, rate and time left: a bar redrawn in place at a terminal, otherwise
// a line per thousand records.
class TMergeProgress {
 public:
  explicit TMergeProgress(size_t total) : fTotal(total), fTerminal(isatty(STDERR_FILENO) == 1) {}

  void Step(bool failed) {
    ++fDone;
    if (failed) ++fFailed;
    if (fTerminal) {
      auto now = std::chrono::steady_clock::now();
      if (fDone < fTotal && now - fDrawn < std::chrono::milliseconds(100)) return;
      fDrawn = now;
      Draw();
    } else if (fDone % 1000 == 0) {
      fmt::print(stderr, "docmill merge: {}\n", TrFormat("{} of {} records, {} failed", fDone, fTotal, fFailed));
    }
  }
  void Finish() {
    if (fTerminal && fTotal > 0) fmt::print(stderr, "\n");
  }
  // A message for standard error that the bar must not write over.
  void Say(const std::string& line) {
    fmt::print(stderr, "{}{}\n", fTerminal ? "\r\033[K" : "", line);
    if (fTerminal) Draw();
  }

 private:
  void Draw() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fStarted).count();
    const double rate = seconds > 0 ? static_cast<double>(fDone) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(fTotal - fDone) / rate : 0;
    constexpr size_t kWidth = 30;
    const size_t filled = fTotal ? kWidth * fDone / fTotal : kWidth;
    fmt::print(stderr, "\r\033[K[{}{}] {}", std::string(filled, '#'), std::string(kWidth - filled, '.'),
               TrFormat("{}/{}, {} failed, {:.0f} a second, {:.0f} s left", fDone, fTotal, fFailed, rate, left));
  }

  size_t fTotal, fDone = 0, fFailed = 0;
  bool fTerminal;
  std::chrono::steady_clock::time_point fStarted = std::chrono::steady_clock::now(), fDrawn{};
};

bool IsDocx(const std::string& path) {
  const std::string lower = AnsiLowerCase(path);
  return lower.size() > 5 && lower.compare(lower.size() - 5, 5, ".docx") == 0;
}

// The documents' names from --out: the pattern's own text as it stands, {FIELD} the record's
// field and {N} its number. What comes from data is made safe: no path separators, no "..",
// no control characters, no leading dot; a name over 255 bytes is cut, and a name given
// twice gets -2, -3, … in record order.
class TNamePattern {
 public:
  explicit TNamePattern(const std::string& pattern) : fPattern(pattern) {
    const std::string ext = ".docx";
    auto lower = AnsiLowerCase(pattern);
    if (lower.size() <= ext.size() || lower.compare(lower.size() - ext.size(), ext.size(), ext) != 0)
      throw Exception(TrFormat("The documents' names (--out \"{}\") must end in .docx", pattern));
    const std::string body = pattern.substr(0, pattern.size() - ext.size());
    fExtension = pattern.substr(pattern.size() - ext.size());
    size_t slash = body.rfind('/');
    fFolder = slash == std::string::npos ? std::string() : body.substr(0, slash + 1);
    std::string stem = slash == std::string::npos ? body : body.substr(slash + 1);
    if (fFolder.find('{') != std::string::npos)
      throw Exception(
          TrFormat("A record's fields (--out \"{}\") go into the file's name only, not into its folder", pattern));
    for (size_t i = 0; i < stem.size();) {
      if (stem[i] == '}') throw Exception(TrFormat("The documents' names (--out \"{}\") have a }} too many", pattern));
      if (stem[i] != '{') {
        size_t next = stem.find_first_of("{}", i);
        fParts.push_back({false, stem.substr(i, next == std::string::npos ? std::string::npos : next - i)});
        i = next == std::string::npos ? stem.size() : next;
        continue;
      }
      size_t close = stem.find('}', i);
      if (close == std::string::npos || close == i + 1)
        throw Exception(
            TrFormat("The documents' names (--out \"{}\") have a field {{…}} not closed or empty", pattern));
      fParts.push_back({true, stem.substr(i + 1, close - i - 1)});
      i = close + 1;
    }
  }

  // The fields the pattern reads, "N" aside.
  std::vector<std::string> Fields() const {
    std::vector<std::string> fields;
    for (const auto& part : fParts)
      if (part.field && part.text != "N") fields.push_back(part.text);
    return fields;
  }

  template <class FieldText>
  std::vector<std::string> Names(int32_t count, FieldText&& fieldText) const {
    std::vector<std::string> names;
    std::set<std::string> used;
    for (int32_t record = 1; record <= count; ++record) {
      std::string stem;
      for (const auto& part : fParts) {
        if (!part.field) stem += part.text;
        else stem += Safe(part.text == "N" ? std::to_string(record) : fieldText(record, part.text));
      }
      if (stem.empty()) stem = "_";
      if (stem[0] == '.' && (fParts.empty() || fParts[0].field || fParts[0].text[0] != '.')) stem[0] = '_';
      std::string name = fFolder + Fit(stem, "") + fExtension;
      for (int n = 2; !used.insert(name).second; ++n) name = fFolder + Fit(stem, fmt::format("-{}", n)) + fExtension;
      names.push_back(std::move(name));
    }
    return names;
  }

 private:
  struct TPart {
    bool field;
    std::string text;
  };

  static std::string Safe(const std::string& value) {
    std::string out;
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      // ".." becomes "_", left to right: "..." is "_.".
      if (c == '.' && !out.empty() && out.back() == '.') out.back() = '_';
      else out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
    }
    return out;
  }

  // The stem with `suffix`, cut on a character's boundary so that the file name fits 255 bytes.
  std::string Fit(std::string stem, const std::string& suffix) const {
    const size_t room = 255 - fExtension.size() - suffix.size();
    if (stem.size() > room) {
      size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
      stem.resize(cut);
    }
    return stem + suffix;
  }

  std::string fPattern, fFolder, fExtension;
  std::vector<TPart> fParts;
};

std::string ErrorText(const std::exception& e) {
  std::string message;
  for (const std::string& line : ErrorLines(e)) message += (message.empty() ? "" : "; ") + OneLine(line);
  return message;
}

// Builds one record's document; a failure leaves no file at its name.
TOutcome BuildOne(TMailMerge& merge, int32_t record, const std::string& path) {
  TOutcome outcome;
  outcome.record = record;
  try {
    merge.Build(record, path);
    if (!HashFile(path, outcome.bytes, outcome.sha256))
      throw Exception(TrFormat("Cannot read the file just written, \"{}\"", path));
    outcome.done = true;
  } catch (const std::exception& e) {
    outcome.message = ErrorText(e);
    std::error_code ec;
    fs::remove(path, ec);  // an earlier run's document for this record is no longer its document
  }
  return outcome;
}

// Lays a record's document out as `pdf`. When that fails the record is failed and leaves
// neither file: --resume then builds it whole again.
void ConvertOne(TOutcome& outcome, const std::string& docx, const std::string& pdf) {
  try {
    SavePdf(docx, pdf);
    if (!HashFile(pdf, outcome.pdfBytes, outcome.pdfSha256))
      throw Exception(TrFormat("Cannot read the file just written, \"{}\"", pdf));
  } catch (const std::exception& e) {
    outcome.done = false;
    outcome.message = ErrorText(e);
    outcome.bytes = outcome.pdfBytes = 0;
    outcome.sha256.clear();
    outcome.pdfSha256.clear();
    std::error_code ec;
    fs::remove(docx, ec);
    fs::remove(pdf, ec);
  }
}

// The documents built, converted to PDF on `threads` threads of this process while the
// builds go on; `finish` gets each record's outcome once its PDF is written or failed, on
// the converting thread, one call at a time.
class TPdfConversions {
 public:
  TPdfConversions(int threads, std::function<std::string(int32_t)> docxOf, std::function<void(TOutcome&)> finish)
      : fThreadCount(threads), fDocxOf(std::move(docxOf)), fFinish(std::move(finish)) {}
  ~TPdfConversions() { Stop(); }

  // Called from one thread only. The threads start with the first document, once the
  // building processes are forked: a process forked while other threads run gets none of
  // them, and the locks they held stay held in it.
  void Push(const TOutcome& outcome) {
    if (fThreads.empty())
      for (int t = 0; t < fThreadCount; ++t) fThreads.emplace_back([this] { Run(); });
    std::lock_guard lock(fMutex);
    fQueue.push_back(outcome);
    fChanged.notify_one();
  }
  // Waits for every document pushed; raises what a `finish` raised.
  void Finish() {
    Stop();
    if (fError) std::rethrow_exception(fError);
  }

 private:
  void Stop() {
    {
      std::lock_guard lock(fMutex);
      fClosed = true;
      fChanged.notify_all();
    }
    for (std::thread& thread : fThreads)
      if (thread.joinable()) thread.join();
  }

  void Run() {
    for (;;) {
      TOutcome outcome;
      {
        std::unique_lock lock(fMutex);
        fChanged.wait(lock, [&] { return !fQueue.empty() || fClosed; });
        if (fQueue.empty()) return;
        outcome = std::move(fQueue.front());
        fQueue.pop_front();
        if (fError) continue;  // the run is ending: what is left stays undone
      }
      const std::string docx = fDocxOf(outcome.record);
      ConvertOne(outcome, docx, PdfBeside(docx));
      std::lock_guard lock(fMutex);
      if (fError) continue;
      try {
        fFinish(outcome);
      } catch (...) { fError = std::current_exception(); }
    }
  }

  int fThreadCount;
  std::function<std::string(int32_t)> fDocxOf;
  std::function<void(TOutcome&)> fFinish;
  std::mutex fMutex;
  std::condition_variable fChanged;
  std::deque<TOutcome> fQueue;
  bool fClosed = false;
  std::exception_ptr fError;
  std::vector<std::thread> fThreads;
};

// A worker's outcome as one line of its pipe: record, done, bytes, hash, message.
std::string EncodeOutcome(const TOutcome& o) {
  return nlohmann::json({o.record, o.done, o.bytes, o.sha256, o.message})
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

TOutcome DecodeOutcome(const std::string& line) {
  nlohmann::json j = nlohmann::json::parse(line);
  TOutcome outcome;
  outcome.record = j[0].get<int32_t>();
  outcome.done = j[1].get<bool>();
  outcome.bytes = j[2].get<uint64_t>();
  outcome.sha256 = j[3].get<std::string>();
  outcome.message = j[4].get<std::string>();
  return outcome;
}

void WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    at += static_cast<size_t>(n);
  }
}

// What the workers share: the next record to take, and which worker took each, so that a
// worker that dies leaves only its own unfinished records failed. In memory mapped before the
// fork (zeroed by the kernel) and reached through lock-free atomics, which work across
// processes.
class TClaims {
 public:
  explicit TClaims(size_t count) : fCount(count), fBytes(sizeof(uint64_t) * (1 + count)) {
    static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);
    void* memory = mmap(nullptr, fBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
      throw Exception(TrFormat("Cannot share memory with the building processes: {}", std::strerror(errno)));
    fWords = static_cast<uint64_t*>(memory);
  }
  ~TClaims() { munmap(fWords, fBytes); }
  TClaims(const TClaims&) = delete;
  TClaims& operator=(const TClaims&) = delete;

  // The index of the next record, taken for worker `w` (from 1); `count` or more when none is left.
  size_t Take(uint64_t w) {
    const auto i = static_cast<size_t>(std::atomic_ref<uint64_t>(fWords[0]).fetch_add(1));
    if (i < fCount) std::atomic_ref<uint64_t>(fWords[1 + i]).store(w);
    return i;
  }
  uint64_t Owner(size_t i) const { return std::atomic_ref<uint64_t>(fWords[1 + i]).load(); }

 private:
  size_t fCount, fBytes;
  uint64_t* fWords = nullptr;
};

// Runs `todo` on `jobs` processes forked from this one, handing each outcome to `take` in
// the order they finish. Each worker takes the next record left when it is free, so a slow
// worker (a long letter, a core the machine gives to others) holds up no one. A worker that
// dies leaves the records it had taken and not finished failed.
template <class Take>
void RunWorkers(TMailMerge& merge, const std::vector<int32_t>& todo, const std::vector<std::string>& paths, int jobs,
                Take&& take) {
  if (jobs <= 1) {
    for (int32_t record : todo) take(BuildOne(merge, record, paths[static_cast<size_t>(record - 1)]));
    return;
  }
  struct TWorker {
    pid_t pid;
    int fd;
    std::string pending;
    int status = 0;
  };
  TClaims claims(todo.size());
  std::vector<bool> finished(todo.size(), false);
  std::map<int32_t, size_t> indexOf;
  for (size_t i = 0; i < todo.size(); ++i) indexOf[todo[i]] = i;
  std::vector<TWorker> workers;
  fflush(nullptr);
  const pid_t parent = getpid();
  for (int w = 0; w < jobs; ++w) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw Exception(TrFormat("Cannot make a pipe: {}", std::strerror(errno)));
    pid_t pid = fork();
    if (pid < 0) throw Exception(TrFormat("Cannot start a process: {}", std::strerror(errno)));
    if (pid == 0) {
      ::close(fds[0]);
      for (const TWorker& other : workers) ::close(other.fd);
      // A worker goes with the run: killed, the run leaves no process writing behind it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(2);
      for (size_t i; (i = claims.Take(static_cast<uint64_t>(w) + 1)) < todo.size();)
        WriteAll(fds[1], EncodeOutcome(BuildOne(merge, todo[i], paths[static_cast<size_t>(todo[i] - 1)])));
      _exit(0);
    }
    ::close(fds[1]);
    workers.push_back({pid, fds[0], {}});
  }
  auto lost = [&](size_t i, const std::string& message) {
    TOutcome outcome;
    outcome.record = todo[i];
    outcome.message = message;
    std::error_code ec;
    fs::remove(paths[static_cast<size_t>(todo[i] - 1)], ec);
    fs::remove(PdfBeside(paths[static_cast<size_t>(todo[i] - 1)]), ec);
    finished[i] = true;
    take(outcome);
  };
  auto ending = [](int status) {
    return WIFSIGNALED(status) ? TrFormat("the building process was ended by signal {}", WTERMSIG(status))
                               : TrFormat("the building process exited with code {}", WEXITSTATUS(status));
  };
  size_t running = workers.size();
  while (running > 0) {
    std::vector<pollfd> polls;
    for (const TWorker& worker : workers)
      if (worker.fd >= 0) polls.push_back({worker.fd, POLLIN, 0});
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw Exception(TrFormat("Waiting for the building processes failed: {}", std::strerror(errno)));
    }
    for (size_t w = 0; w < workers.size(); ++w) {
      TWorker& worker = workers[w];
      if (worker.fd < 0) continue;
      auto it = std::find_if(polls.begin(), polls.end(), [&](const pollfd& p) { return p.fd == worker.fd; });
      if (it == polls.end() || !it->revents) continue;
      char buffer[64 * 1024];
      ssize_t n = ::read(worker.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        worker.pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = worker.pending.find('\n')) != std::string::npos) {
          TOutcome outcome = DecodeOutcome(worker.pending.substr(0, end));
          worker.pending.erase(0, end + 1);
          finished[indexOf.at(outcome.record)] = true;
          take(outcome);
        }
        continue;
      }
      ::close(worker.fd);
      worker.fd = -1;
      --running;
      waitpid(worker.pid, &worker.status, 0);
      for (size_t i = 0; i < todo.size(); ++i)
        if (!finished[i] && claims.Owner(i) == w + 1) lost(i, ending(worker.status));
    }
  }
  // Left only when every worker died before it came to them.
  for (size_t i = 0; i < todo.size(); ++i)
    if (!finished[i]) lost(i, ending(workers.back().status));
}

// Whether a done line of an earlier run still stands: its file has the hash it names, and
// so has its PDF where this run makes one.
bool StillDone(const nlohmann::json& line, const std::string& path, bool pdf) {
  if (line.value("status", "") != "done" || line.value("file", "") != path) return false;
  uint64_t bytes = 0;
  std::string hex;
  if (!HashFile(path, bytes, hex) || hex != line.value("sha256", "") || bytes != line.value("bytes", uint64_t{0}))
    return false;
  if (!pdf) return true;
  const std::string pdfPath = PdfBeside(path);
  return line.value("pdf", "") == pdfPath && HashFile(pdfPath, bytes, hex) && hex == line.value("pdf_sha256", "") &&
         bytes == line.value("pdf_bytes", uint64_t{0});
}

// The PDFs are LibreOffice's: without it nothing is built, rather than every record failing alike.
void CheckConverter() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(at, end - at);
    if (!dir.empty() && access((fs::path(dir) / "soffice").c_str(), X_OK) == 0) return;
    at = end + 1;
  }
  throw Exception(Tr("--pdf needs LibreOffice, which is not installed (no soffice on PATH)"));
}

// A folder of its own for the documents --into joins, removed with everything in it.
class TPartsFolder {
 public:
  TPartsFolder() {
    std::string pattern = (fs::temp_directory_path() / "docmill-merge-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw Exception(TrFormat("Cannot make a temporary folder: {}", std::strerror(errno)));
    fPath = pattern;
  }
  ~TPartsFolder() {
    std::error_code ec;
    fs::remove_all(fPath, ec);
  }
  const fs::path& Path() const { return fPath; }

 private:
  fs::path fPath;
};

// The file a shard's --into writes: its own part, NAME-K-of-N.docx.
std::string IntoTarget(const std::string& into, int shardK, int shardN) {
  if (shardN == 1) return into;
  fs::path path(into);
  return (path.parent_path() /
          (path.stem().string() + fmt::format("-{}-of-{}", shardK, shardN) + path.extension().string()))
      .string();
}

void Merge(const TMergeOptions& options) {
  // Reading a package converts its entries' times with mktime, and without TZ the C library
  // looks at /etc/localtime again for each of them, several times per document. Named, the
  // same zone is read once.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
  int shardK = 0, shardN = 1;
  ParseShard(options.shard, shardK, shardN);
  if (options.resume && options.manifestPath.empty())
    throw Exception(Tr("--resume reads the manifest: give --manifest"));
  const bool into = !options.intoPath.empty();
  if (into && options.resume)
    throw Exception(Tr("--resume goes on with --out only: a document of --into is made anew as a whole"));
  if (into && !IsDocx(options.intoPath))
    throw Exception(TrFormat("The document of --into, \"{}\", must end in .docx", options.intoPath));
  if (options.pdf) CheckConverter();
  std::unique_ptr<TPartsFolder> parts;
  if (into) parts = std::make_unique<TPartsFolder>();
  TNamePattern pattern(into ? (parts->Path() / "{N}.docx").string() : options.outPattern);

  TDataFile data;
  if (options.dataGiven || !options.dataPath.empty()) LoadDataFile(options.dataPath, data);
  auto db = std::make_unique<TDbSource>();
  db->Open(options.db);
  for (const auto& [name, dataSet] : db->DataSets()) {
    if (data.variables.count(name))
      throw Exception(TrFormat("The data set \"{}\" is given both in the data file and by --query", name));
    data.variables[name] = dataSet;
  }
  auto each = data.variables.find(options.each);
  if (each == data.variables.end())
    throw Exception(
        TrFormat("The data set \"{}\" (--each) is given neither in the data file nor by --query", options.each));

  TMailMerge merge;
  merge.SetTemplateDocFileName(options.templatePath);
  merge.SetAllStories(options.allStories);
  merge.SetTemplateLanguage(!options.strict);
  merge.SetKeyField(options.keyField);
  merge.SetEach(options.each, each->second);
  for (const auto& [name, dataSet] : data.variables)
    if (name != options.each) merge.AddDataSet(name, dataSet);
  merge.Open();
  // Every record is in memory now: the connection goes before the workers are forked, and
  // the bands read the merge's copies (bound in each build below).
  db.reset();
  for (auto& [name, slot] : data.variables) slot = nullptr;
  for (const std::string& field : pattern.Fields())
    if (!merge.HasField(field))
      throw Exception(TrFormat("The data set \"{}\" has no field \"{}\" (--out)", options.each, field));
  // Every data set a band reads must be one whose records the key can share out.
  if (const TJsonValue* bands = data.sections.Find("bands"); bands && bands->IsObject())
    for (const auto& [band, binding] : bands->members)
      if (const TJsonValue* name = binding.Find("dataset");
          name && name->IsString() && data.variables.count(name->text))
        merge.DataSet(name->text);
  merge.SetOnReadMaket([&](TDocMill& mill) {
    for (auto& [name, slot] : data.variables) {
      try {
        slot = *merge.DataSet(name);
      } catch (const Exception&) {
        slot = nullptr;  // read by no band (checked above)
      }
    }
    ApplyData(mill, data, false);
  });

  // Names for every record, in record order, whichever records this run builds: shards and
  // resumed runs give each record the name a whole run gives it.
  const int32_t count = merge.RecordCount();
  std::vector<std::string> paths =
      pattern.Names(count, [&](int32_t record, const std::string& field) { return merge.FieldText(record, field); });
  std::set<std::string> folders;
  for (const std::string& path : paths) folders.insert(fs::path(path).parent_path().string());
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) continue;
    if (!options.makeFolders)
      throw Exception(TrFormat("The folder \"{}\" does not exist: make it, or add --mkdir", folder));
    fs::create_directories(folder, ec);
    if (ec) throw Exception(TrFormat("Cannot make the folder \"{}\": {}", folder, ec.message()));
  }

  std::map<int32_t, nlohmann::json> earlier;
  if (options.resume) earlier = ReadManifest(options.manifestPath);
  std::vector<int32_t> todo;
  size_t skipped = 0;
  for (int32_t record = 1; record <= count; ++record) {
    if (record % shardN != shardK) continue;
    if (auto line = earlier.find(record);
        line != earlier.end() && StillDone(line->second, paths[static_cast<size_t>(record - 1)], options.pdf)) {
      ++skipped;
      continue;
    }
    todo.push_back(record);
  }

  TManifest manifest;
  manifest.Open(options.manifestPath, options.resume);
  // A document still takes its name only when whole, but is not flushed to disk one by one
  // (as cp does not): after a crash of the machine, --resume finds by the manifest's hashes
  // which documents did not reach the disk whole, and builds them again.
  dochost::RegisterNativeHost({.Viewer = "none", .ConversionTimeLimit = 0, .FlushSaves = false});
  // The documents' own builds show nothing: the run has one bar of its own.
  SetProgressWindowFactory([](TComponent*) -> TProgressWindow* { return nullptr; });
  TMergeProgress progress(todo.size());
  size_t failed = 0;
  const int jobs = std::max(1, std::min<int>(options.jobs > 0 ? options.jobs : UsableCores(),
                                             static_cast<int>(std::max<size_t>(todo.size(), 1))));
  const bool pdfEach = options.pdf && !into;
  std::mutex finishing;
  auto finish = [&](const TOutcome& outcome) {
    std::lock_guard lock(finishing);
    const std::string key = merge.KeyText(outcome.record);
    const std::string& path =
        into ? IntoTarget(options.intoPath, shardK, shardN) : paths[static_cast<size_t>(outcome.record - 1)];
    manifest.Write(outcome, key, path, pdfEach ? PdfBeside(path) : std::string());
    if (!outcome.done) {
      ++failed;
      progress.Say("docmill: " + (options.keyField.empty()
                                      ? TrFormat("record {}: {}", outcome.record, outcome.message)
                                      : TrFormat("record {} (key {}): {}", outcome.record, key, outcome.message)));
    }
    progress.Step(!outcome.done);
  };
  if (options.pdfWorkers >= 0) dochost::SetPdfWorkers(options.pdfWorkers);
  std::unique_ptr<TPdfConversions> conversions;
  if (pdfEach && !todo.empty())
    conversions = std::make_unique<TPdfConversions>(
        std::max(1, dochost::PdfWorkers()), [&](int32_t record) { return paths[static_cast<size_t>(record - 1)]; },
        finish);
  RunWorkers(merge, todo, paths, jobs, [&](const TOutcome& outcome) {
    if (conversions && outcome.done) conversions->Push(outcome);
    else finish(outcome);
  });
  if (conversions) conversions->Finish();
  SetProgressWindowFactory({});
  progress.Finish();
  if (into && failed == 0) {
    std::vector<std::string> built;
    for (int32_t record : todo) built.push_back(paths[static_cast<size_t>(record - 1)]);
    const std::string target = IntoTarget(options.intoPath, shardK, shardN);
    JoinDocuments(built, target);
    if (options.pdf) SavePdf(target, PdfBeside(target));
  } else if (into) {
    fmt::print(stderr, "docmill: {}\n",
               TrFormat("the document \"{}\" is not written: {} records failed", options.intoPath, failed));
  }
  if (isatty(STDOUT_FILENO) == 1)
    fmt::print("{}\n", TrFormat("{} documents written, {} failed, {} were done already", todo.size() - failed, failed,
                                skipped));
  if (failed > 0) throw CLI::RuntimeError(1);
}

TCommandRegistration registration([](CLI::App& app) {
  auto* cmd = app.add_subcommand("merge", "Build one document per record of a data set");
  auto options = std::make_shared<TMergeOptions>();
  cmd->add_option("TEMPLATE", options->templatePath, "the template (.docx)")->required();
  cmd->add_option("--each", options->each, "the data set whose every record makes one document")->required();
  auto* out = cmd->add_option(
      "--out", options->outPattern,
      "the documents' names: a .docx path with {FIELD} for a field of the record and {N} for its number");
  auto* into =
      cmd->add_option("--into", options->intoPath,
                      "one document with every record's, each from a new page (a shard writes NAME-K-of-N.docx)");
  out->excludes(into);
  into->excludes(out);
  cmd->add_option("--data", options->dataPath,
                  "a JSON file with variables, data sets, band bindings and joins (-: standard input)");
  cmd->add_option("--key", options->keyField,
                  "the field that gives each document only its own records of the other data sets");
  cmd->add_option("--jobs", options->jobs, "documents built at once (default: the usable cores)")
      ->check(CLI::Range(1, 4096));
  cmd->add_option("--shard", options->shard, "build only the records whose number modulo N is K: K/N");
  cmd->add_option("--manifest", options->manifestPath,
                  "a JSON Lines file: per record its number, key, file, bytes, SHA-256, status and message");
  cmd->add_flag("--resume", options->resume, "skip the records the manifest lists as done whose file is unchanged");
  cmd->add_flag("--pdf", options->pdf,
                "also lay each document out as a PDF beside it, the same name with .pdf (LibreOffice converts it)");
  cmd->add_option("--pdf-workers", options->pdfWorkers,
                  "LibreOffice processes converting at once (0: a fresh one per document; default: a few)")
      ->check(CLI::Range(0, 64));
  cmd->add_flag("--mkdir", options->makeFolders, "create the documents' folders when they do not exist");
  cmd->add_flag("--all-stories", options->allStories,
                "fill report variables in headers, footers, footnotes and endnotes as well");
  cmd->add_flag("--strict", options->strict,
                "the template language's markers #[if …] #[else] #[end] stay plain text, as in the library");
  AddDbOptions(*cmd, options->db);
  cmd->callback([options, cmd] {
    if (options->outPattern.empty() && options->intoPath.empty()) throw CLI::RequiredError("--out or --into");
    options->dataGiven = cmd->count("--data") > 0;
    Merge(*options);
  });
});

}  // namespace
}  // namespace docmill::cli
