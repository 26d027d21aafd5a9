/*
 * Keeps a limited number of office workers alive and lends each to one PDF conversion at a time.
 * Convert takes a worker from Acquire, waiting if all are lent out, relays its page progress to
 * the conversion watcher and hands it back through Release. One mutex guards the size, the counts
 * and the idle list, but is not held during a conversion, so several can run at once. A false
 * result leaves the conversion to the caller.
 */
#include "conversion/converter_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "conversion/office_worker.h"
#include "conversion/uno_bridge.h"
#include "docmill/dochost/conversion.h"

namespace docmill::dochost {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kGiB = std::size_t{1} << 30;
// An office laying out a long report takes a few hundred megabytes; one that grows past
// this is not converting any more but running away.
constexpr std::size_t kWorkerMemoryLimit = 3 * kGiB;
// What each worker is counted as when the pool is sized by the memory at hand.
constexpr std::size_t kWorkerMemoryShare = kGiB;
// Bounds only the default size; SetPdfWorkers may ask for more.
constexpr int kMostWorkers = 3;

// Reads name, number and unit in threes; the figure is in kilobytes. Without the file or the entry
// it returns 0, which DefaultPdfWorkers turns into one worker.
std::size_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::size_t kb = 0;
  std::string unit;
  while (meminfo >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return 0;
}

// Counts the processors this process may run on, which can be fewer than the machine has. A failed
// query counts as one.
unsigned AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

class TConverterPool {
 public:
  void SetSize(int workers) {
    std::lock_guard lock(fMutex);
    // A size of 0, or a negative one, switches the pool off.
    fSize = std::max(workers, 0);
    // Workers beyond the new size go as they come back (Release).
    while (static_cast<int>(fIdle.size()) > fSize) {
      fIdle.pop_back();
      --fStarted;
    }
    // All waiters must wake: a larger size may let several start a worker, and size 0 makes them
    // give up.
    fChanged.notify_all();
  }

  int Size() {
    std::lock_guard lock(fMutex);
    if (fSize < 0) fSize = DefaultPdfWorkers();
    return fSize;
  }

  bool Convert(const fs::path& input, const fs::path& output, int timeLimit) {
    std::unique_ptr<TOfficeWorker> worker = Acquire();
    if (!worker) return false;
    // Taken after Acquire, so time spent waiting for a worker does not count as elapsed.
    const auto started = std::chrono::steady_clock::now();
    auto report = [&](int pagesDone, int pageCount, bool finished, int tablesCut = 0) {
      TConversionState state;
      state.format = "pdf";
      state.elapsedSeconds = static_cast<int>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
      state.timeLimit = timeLimit;
      state.pagesDone = pagesDone;
      state.pageCount = pageCount;
      state.finished = finished;
      state.tablesCut = tablesCut;
      ReportConversion(state);
    };
    report(0, 0, false);
    try {
      const TOfficeWorker::TResult result =
          worker->ConvertToPdf(input, output, timeLimit, [&](int done, int count) { report(done, count, false); });
      report(result.pages, result.pages, true, result.tablesCut);
    } catch (const EOfficeUnavailable&) {
      // Ends the progress begun above; the caller may then convert in another way, which reports
      // from zero again.
      report(0, 0, true);
      Release(std::move(worker));
      return false;
    } catch (...) {
      report(0, 0, true);
      Release(std::move(worker));
      throw;
    }
    Release(std::move(worker));
    return true;
  }

 private:
  std::unique_ptr<TOfficeWorker> Acquire() {
    std::unique_lock lock(fMutex);
    if (fSize < 0) fSize = DefaultPdfWorkers();
    if (fSize == 0) return nullptr;
    // The search is made once and its result kept, even when nothing was found: an office
    // installed later is not noticed by this process.
    if (!fProbed) {
      fSoffice = FindConverter();
      fPython = UnoPython();
      fProbed = true;
    }
    if (fSoffice.empty() || fPython.empty()) return nullptr;
    fChanged.wait(lock, [&] { return !fIdle.empty() || fStarted < fSize || fSize == 0; });
    // The size may have become 0 during the wait.
    if (fSize == 0) return nullptr;
    if (!fIdle.empty()) {
      std::unique_ptr<TOfficeWorker> worker = std::move(fIdle.back());
      fIdle.pop_back();
      return worker;
    }
    ++fStarted;
    return std::make_unique<TOfficeWorker>(fSoffice, fPython, kWorkerMemoryLimit);
  }

  void Release(std::unique_ptr<TOfficeWorker> worker) {
    std::lock_guard lock(fMutex);
    // After a shrink, returning workers are dropped until the count fits. With three lent out and
    // the size cut to 1, the first return finds fStarted 3 and lowers it to 2, the second lowers
    // it to 1, and the third is kept.
    if (static_cast<int>(fIdle.size()) < fSize && fStarted <= fSize) fIdle.push_back(std::move(worker));
    else --fStarted;
    fChanged.notify_one();
  }

  std::mutex fMutex;
  std::condition_variable fChanged;
  int fSize = -1;  // -1 until set or first used: then DefaultPdfWorkers()
  // Counts idle workers and those lent out together, so it must drop whenever a worker is
  // discarded.
  int fStarted = 0;
  bool fProbed = false;
  fs::path fSoffice, fPython;
  std::vector<std::unique_ptr<TOfficeWorker>> fIdle;
};

TConverterPool& Pool() {
  static TConverterPool pool;
  return pool;
}

}  // namespace

// Takes the smaller of one worker per GiB available and one per two cores, kept within 1 to 3.
// With 2.5 GiB and 16 cores that is min(2, 8) = 2; with 64 GiB and 16 cores, 8 is cut to 3.
int DefaultPdfWorkers() {
  const std::size_t byMemory = AvailableMemory() / kWorkerMemoryShare;
  const unsigned byCores = std::max(AffinityCores() / 2, 1u);
  return static_cast<int>(std::clamp<std::size_t>(std::min<std::size_t>(byMemory, byCores), 1, kMostWorkers));
}

bool ConvertPooled(const fs::path& input, const fs::path& output, int timeLimit) {
  return Pool().Convert(input, output, timeLimit);
}

void SetPdfWorkers(int workers) { Pool().SetSize(workers); }

int PdfWorkers() { return Pool().Size(); }

}  // namespace docmill::dochost
