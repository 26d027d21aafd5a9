#include "package/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "docmill/rtl/sysutils.h"
#include "package/usable_cores.h"

namespace docmill::dochost {

namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr size_t kWindow = size_t{32} << 10;
constexpr unsigned kMaxWorkers = 8;
// An empty final block (fixed codes): the whole stream of an empty input.
constexpr char kEmptyStream[] = {0x03, 0x00};

struct TJob {
  TPartBlock block;
  std::string tail;        // the last 32 KiB of this block's text: the next block's window
  bool tailReady = false;  // set also where writing the text failed: the next block waits for it
  std::string output;
  uint32_t crc = 0;
  uint64_t size = 0;
  bool last = false;  // ends the stream; the others end byte-aligned (a sync flush)
  std::exception_ptr failure;
};

// A raw deflate stream at one level, set up once and reset for each block: setting zlib up
// allocates and clears some 270 KB, which for a megabyte's block costs as much as a good part
// of compressing it. A reset stream compresses exactly as a fresh one does.
class TDeflater {
 public:
  TDeflater() = default;
  ~TDeflater() {
    if (fLevel >= 0) deflateEnd(&fStream);
  }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  z_stream& Start(int level) {
    if (fLevel != level) {
      if (fLevel >= 0) deflateEnd(&fStream);
      fLevel = -1;
      fStream = z_stream{};
      if (deflateInit2(&fStream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception("cannot start compressing the document");
      fLevel = level;
    } else if (deflateReset(&fStream) != Z_OK) {
      throw Exception("cannot start compressing the document");
    }
    return fStream;
  }

 private:
  z_stream fStream{};
  int fLevel = -1;  // the level it was set up for; -1: not set up
};

// What a compressing thread keeps from block to block: a fresh megabyte, zero-filled for
// every block, cost more than writing into it did.
struct TScratch {
  std::string text;    // a block's text with its stretches written
  std::string output;  // room for its compressed bytes
  TDeflater deflater;
};

// The block's whole text: its bytes themselves where the source left nothing for later.
std::string_view WrittenText(const IPartSource& source, const TPartBlock& block, std::string& text) {
  if (block.later.empty()) return block.bytes;
  text.clear();
  size_t from = 0;
  for (const TPartBlock::TLater& later : block.later) {
    text.append(block.bytes, from, later.at - from);
    source.WriteLater(later, text);
    from = later.at;
  }
  text.append(block.bytes, from);
  return text;
}

void Compress(TJob& job, std::string_view text, std::string_view window, TScratch& scratch, int level) {
  z_stream& z = scratch.deflater.Start(level);
  std::string& room = scratch.output;
  if (!window.empty())
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size()));
  const size_t bound = deflateBound(&z, text.size()) + 64;
  if (room.size() < bound) room.resize(bound);
  // zlib takes its input through a non-const pointer but never writes through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(room.data()) + z.total_out;
    z.avail_out = static_cast<uInt>(room.size() - z.total_out);
    int rc = deflate(&z, job.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw Exception("cannot compress the document");
    if (!job.last && z.avail_in == 0 && z.avail_out != 0) break;
    room.resize(room.size() * 2);
  }
  job.output.assign(room.data(), z.total_out);  // the blocks are kept until the archive is written
  job.crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  job.size = text.size();
}

// Cuts the input into jobs of one block each. One block is read ahead, so that the last one
// is known and closes the stream: an input of one block then compresses exactly as one
// plain stream does.
class TBlockSource {
 public:
  explicit TBlockSource(IPartSource& source) : fSource(source) { fMore = fSource.ReadBlock(fAhead, kBlock); }

  // Fills a fresh `job` with the next block; false once the input has ended.
  bool Next(TJob& job) {
    if (!fMore) return false;
    job.block = std::move(fAhead);
    fAhead = TPartBlock();
    fMore = fSource.ReadBlock(fAhead, kBlock);
    job.last = !fMore;
    return true;
  }

 private:
  IPartSource& fSource;
  TPartBlock fAhead;
  bool fMore = false;
};

// The jobs of one part, in order, and the workers that write and compress them. The thread
// that adds the jobs works too: while it is ahead of the workers it takes a block itself
// instead of waiting for them. A block's window is the text of the block before it, which
// the thread that took that one writes first thing: a thread waits for it only while
// another writes it. The workers are stopped and joined before the pool goes, also when
// reading the input fails half-way.
class TBlockPool {
 public:
  TBlockPool(const IPartSource& source, int level) : fSource(source), fLevel(level) {}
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
    std::unique_lock lock(fMutex);
    fJobs.push_back(std::move(job));
    if (fWorkers.empty()) {
      CompressNext(lock, fScratch);
      return;
    }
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
  // Writes and compresses the next job nobody has taken; called with `lock` held, returns
  // with it held.
  void CompressNext(std::unique_lock<std::mutex>& lock, TScratch& scratch) {
    const size_t index = fNext++;
    // The deque only grows at its end while jobs are in flight, which leaves these in place.
    TJob& job = fJobs[index];
    TJob* previous = index > 0 ? &fJobs[index - 1] : nullptr;
    lock.unlock();
    const std::string_view text = TextOf(job, scratch.text);
    if (!job.last) job.tail.assign(text.substr(text.size() - std::min(kWindow, text.size())));
    lock.lock();
    job.tailReady = true;
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return !previous || previous->tailReady; });
    lock.unlock();
    if (!job.failure) {
      try {
        Compress(job, text, previous ? std::string_view(previous->tail) : std::string_view(), scratch, fLevel);
      } catch (...) { job.failure = std::current_exception(); }
    }
    job.block = TPartBlock();
    lock.lock();
    if (previous) std::string().swap(previous->tail);  // its only reader is done with it
    ++fCompleted;
    fChanged.notify_all();
  }

  // The job's whole text; an empty one, with the job's failure kept, where the source
  // could not write it.
  std::string_view TextOf(TJob& job, std::string& scratch) {
    try {
      return WrittenText(fSource, job.block, scratch);
    } catch (...) {
      job.failure = std::current_exception();
      return {};
    }
  }

  void WaitForPendingBelow(size_t limit, std::unique_lock<std::mutex>& lock) {
    while (fJobs.size() - fCompleted >= limit) {
      if (fNext < fJobs.size()) CompressNext(lock, fScratch);
      else fChanged.wait(lock);
    }
  }

  void Work() {
    TScratch scratch;
    std::unique_lock lock(fMutex);
    for (;;) {
      fChanged.wait(lock, [&] { return fClosing || fNext < fJobs.size(); });
      if (fNext >= fJobs.size()) return;
      CompressNext(lock, scratch);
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

  const IPartSource& fSource;
  const int fLevel;
  TScratch fScratch;  // the adding thread's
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

TDeflated DeflateParallel(IPartSource& source, int level) {
  TBlockSource blocks(source);
  TBlockPool pool(source, level);
  for (bool first = true;; first = false) {
    TJob job;
    if (!blocks.Next(job)) break;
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
