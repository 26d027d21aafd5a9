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
  bool done = false;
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

}  // namespace

TDeflated DeflateParallel(const std::function<size_t(char*, size_t)>& read, int level) {
  std::deque<TJob> jobs;
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0, completed = 0;
  bool closing = false;

  // Compresses the next job nobody has taken; called with `lock` held, returns with it held.
  auto compressNext = [&](std::unique_lock<std::mutex>& lock) {
    TJob* job = &jobs[next++];
    lock.unlock();
    try {
      Compress(*job, level);
    } catch (...) { job->failure = std::current_exception(); }
    lock.lock();
    job->done = true;
    ++completed;
    changed.notify_all();
  };
  auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return closing || next < jobs.size(); });
      if (next >= jobs.size()) return;
      compressNext(lock);
    }
  };
  std::vector<std::thread> pool;
  struct TJoin {
    std::vector<std::thread>& pool;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& closing;
    ~TJoin() {
      {
        std::lock_guard lock(mutex);
        closing = true;
      }
      changed.notify_all();
      for (std::thread& t : pool) t.join();
    }
  } join{pool, mutex, changed, closing};

  // Known once a second block shows that there is more than one: a small part is compressed
  // here without starting threads.
  unsigned workers = 0;
  size_t inFlight = 0;
  std::string window, ahead;
  // One block is read ahead, so that the last one is known and closes the stream: an input
  // of one block then compresses exactly as one plain stream does.
  bool more = ReadBlock(read, ahead);
  while (more) {
    TJob job;
    job.input = std::move(ahead);
    more = ReadBlock(read, ahead);
    job.last = !more;
    job.window = window;
    // Only the last block is short, and nothing follows it.
    size_t keep = std::min(kWindow, job.input.size());
    window.assign(job.input, job.input.size() - keep, keep);
    if (jobs.empty() && more) {
      // This thread reads the input and compresses too, so it counts as one of the pool: with
      // a worker for every usable core besides it, the cores would be shared by one too many.
      workers = std::min(UsableCores() - 1, kMaxWorkers);
      for (unsigned i = 0; i < workers; ++i) pool.emplace_back(work);
      // Blocks in flight are bounded, so that memory holds little more than the compressed text.
      inFlight = 2 * (static_cast<size_t>(workers) + 1);
    }
    if (workers == 0) {
      Compress(job, level);
      job.done = true;
      jobs.push_back(std::move(job));
      ++next, ++completed;
      continue;
    }
    std::unique_lock lock(mutex);
    jobs.push_back(std::move(job));
    changed.notify_one();
    // Ahead of the workers: this thread takes a block itself instead of waiting for them.
    while (jobs.size() - completed >= inFlight) {
      if (next < jobs.size()) compressNext(lock);
      else changed.wait(lock);
    }
  }
  {
    std::unique_lock lock(mutex);
    while (completed < jobs.size()) {
      if (next < jobs.size()) compressNext(lock);
      else changed.wait(lock);
    }
  }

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

}  // namespace docmill::dochost
