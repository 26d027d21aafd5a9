#include "parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "docmill/rtl/sysutils.h"
#include "usable_cores.h"

namespace docmill::dochost {

namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr size_t kWindow = size_t{32} << 10;
constexpr unsigned kMaxWorkers = 8;
// An empty final block (fixed codes): the whole stream of an empty input.
constexpr char kEmptyStream[] = {0x03, 0x00};

struct TJob {
  std::string input;
  std::string window;  // the input's 32 KiB before this block
  std::string output;
  uint32_t crc = 0;
  uint64_t size = 0;
  bool last = false;  // ends the stream; the others end byte-aligned (a sync flush)
  std::exception_ptr failure;
};

void Compress(TJob& job, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Exception("cannot start compressing the document");
  struct TEnd {
    z_stream* z;
    ~TEnd() { deflateEnd(z); }
  } end{&z};
  if (!job.window.empty())
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(job.window.data()), static_cast<uInt>(job.window.size()));
  job.output.resize(deflateBound(&z, job.input.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(job.input.data());
  z.avail_in = static_cast<uInt>(job.input.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(job.output.data()) + z.total_out;
    z.avail_out = static_cast<uInt>(job.output.size() - z.total_out);
    int rc = deflate(&z, job.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw Exception("cannot compress the document");
    if (!job.last && z.avail_in == 0 && z.avail_out != 0) break;
    job.output.resize(job.output.size() * 2);
  }
  job.output.resize(z.total_out);
  job.output.shrink_to_fit();  // the blocks are kept until the archive is written
  job.crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(job.input.data()), static_cast<uInt>(job.input.size())));
  job.size = job.input.size();
  std::string().swap(job.input);
  std::string().swap(job.window);
}

// Fills `block` from `read` up to its capacity; false once nothing more came.
bool ReadBlock(const std::function<size_t(char*, size_t)>& read, std::string& block) {
  block.clear();
  block.resize(kBlock);
  size_t filled = 0;
  while (filled < kBlock) {
    size_t n = read(block.data() + filled, kBlock - filled);
    if (n == 0) break;
    filled += n;
  }
  block.resize(filled);
  return filled > 0;
}

// Cuts the input into jobs of one block each, with the window that primes each. One block
// is read ahead, so that the last one is known and closes the stream: an input of one block
// then compresses exactly as one plain stream does.
class TBlockSource {
 public:
  explicit TBlockSource(const std::function<size_t(char*, size_t)>& read) : fRead(read) {
    fMore = ReadBlock(fRead, fAhead);
  }

  // Fills a fresh `job` with the next block; false once the input has ended.
  bool Next(TJob& job) {
    if (!fMore) return false;
    job.input = std::move(fAhead);
    fMore = ReadBlock(fRead, fAhead);
    job.last = !fMore;
    job.window = fWindow;
    // Only the last block is short, and nothing follows it.
    size_t keep = std::min(kWindow, job.input.size());
    fWindow.assign(job.input, job.input.size() - keep, keep);
    return true;
  }

 private:
  const std::function<size_t(char*, size_t)>& fRead;
  std::string fWindow, fAhead;
  bool fMore = false;
};

// The jobs of one part, in order, and the workers that compress them. The thread that adds
// the jobs compresses too: while it is ahead of the workers it takes a block itself instead
// of waiting for them. The workers are stopped and joined before the pool goes, also when
// reading the input fails half-way.
class TBlockPool {
 public:
  explicit TBlockPool(int level) : fLevel(level) {}
  ~TBlockPool() { Stop(); }
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;

  // Starts the workers; until then every job is compressed as it is added.
  void Start(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) fWorkers.emplace_back([this] { Work(); });
    // Blocks in flight are bounded, so that memory holds little more than the compressed text.
    fInFlight = 2 * (static_cast<size_t>(workers) + 1);
  }

  void Add(TJob job) {
    if (fWorkers.empty()) {
      Compress(job, fLevel);
      fJobs.push_back(std::move(job));
      ++fNext, ++fCompleted;
      return;
    }
    std::unique_lock lock(fMutex);
    fJobs.push_back(std::move(job));
    fChanged.notify_one();
    WaitForPendingBelow(fInFlight, lock);
  }

  // Once every job is compressed and the workers have stopped: the jobs, in order.
  std::deque<TJob> Finish() {
    {
      std::unique_lock lock(fMutex);
      WaitForPendingBelow(1, lock);
    }
    Stop();
    return std::move(fJobs);
  }

 private:
  // Compresses the next job nobody has taken; called with `lock` held, returns with it held.
  void CompressNext(std::unique_lock<std::mutex>& lock) {
    TJob* job = &fJobs[fNext++];
    lock.unlock();
    try {
      Compress(*job, fLevel);
    } catch (...) { job->failure = std::current_exception(); }
    lock.lock();
    ++fCompleted;
    fChanged.notify_all();
  }

  void WaitForPendingBelow(size_t limit, std::unique_lock<std::mutex>& lock) {
    while (fJobs.size() - fCompleted >= limit) {
      if (fNext < fJobs.size()) CompressNext(lock);
      else fChanged.wait(lock);
    }
  }

  void Work() {
    std::unique_lock lock(fMutex);
    for (;;) {
      fChanged.wait(lock, [&] { return fClosing || fNext < fJobs.size(); });
      if (fNext >= fJobs.size()) return;
      CompressNext(lock);
    }
  }

  void Stop() {
    {
      std::lock_guard lock(fMutex);
      fClosing = true;
    }
    fChanged.notify_all();
    for (std::thread& t : fWorkers) t.join();
    fWorkers.clear();
  }

  const int fLevel;
  std::deque<TJob> fJobs;
  std::mutex fMutex;
  std::condition_variable fChanged;
  size_t fNext = 0, fCompleted = 0;  // the jobs taken, and those compressed
  size_t fInFlight = 0;
  bool fClosing = false;
  std::vector<std::thread> fWorkers;
};

// Joins the compressed blocks into one stream; a job's failure is raised here.
TDeflated Joined(std::deque<TJob> jobs) {
  TDeflated out;
  out.blocks.reserve(jobs.size() + 1);
  for (TJob& job : jobs) {
    if (job.failure) std::rethrow_exception(job.failure);
    out.crc = static_cast<uint32_t>(crc32_combine(out.crc, job.crc, static_cast<z_off_t>(job.size)));
    out.size += job.size;
    out.compressedSize += job.output.size();
    out.blocks.push_back(std::move(job.output));
  }
  if (out.blocks.empty()) {
    out.blocks.emplace_back(kEmptyStream, sizeof kEmptyStream);
    out.compressedSize = sizeof kEmptyStream;
  }
  return out;
}

}  // namespace

TDeflated DeflateParallel(const std::function<size_t(char*, size_t)>& read, int level) {
  TBlockSource source(read);
  TBlockPool pool(level);
  for (bool first = true;; first = false) {
    TJob job;
    if (!source.Next(job)) break;
    // The workers start once a second block shows that there is more than one: a small
    // part is compressed here without starting threads. This thread reads the input and
    // compresses too, so it counts as one of the pool: with a worker for every usable core
    // besides it, the cores would be shared by one too many.
    if (first && !job.last) pool.Start(std::min(UsableCores() - 1, kMaxWorkers));
    pool.Add(std::move(job));
  }
  return Joined(pool.Finish());
}

}  // namespace docmill::dochost
