// libzip calls back into two sources of this file: one writes the archive into the caller's
// file, the other hands over the streamed part.
#include "package/zip_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "package/parallel_deflate.h"
#include "docmill/rtl/sysutils.h"

namespace docmill::dochost {

// The main part's bytes, compressed on several threads before libzip asks for them and then
// handed over as deflate data with their CRC and size, which libzip copies without
// compressing again. An exception from the source cannot cross libzip's C frames: it is kept
// and raised again once zip_close returns.
struct TZipStreamedPart {
  IPartSource* source = nullptr;
  int level = 6;
  std::optional<TDeflated> deflated;
  size_t block = 0, offset = 0;  // the read position in deflated->blocks
  std::exception_ptr failure;
  TZipError error;
};

// Lets libzip write an archive into an open file. Its own file sources write to a named
// temporary file of their own, which a killed save would leave behind.
// The file an archive is written into. libzip writes a small document in many small pieces
// and goes back to finish its headers, so the bytes are gathered here from `base` on and
// reach the file in large writes: at the end, or once a few mebibytes are pending.
struct TZipFileTarget {
  static constexpr size_t kPending = size_t{4} << 20;

  int fd = -1;
  TZipError error;
  std::string pending;  // the bytes from `base` on, not yet in the file
  uint64_t base = 0;
  uint64_t position = 0;  // where the next write goes
  uint64_t size = 0;      // of the file once everything pending is written

  bool WriteOut(const char* bytes, size_t length, uint64_t at) {
    for (size_t done = 0; done < length;) {
      ssize_t n = pwrite(fd, bytes + done, length - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool Flush() {
    if (!WriteOut(pending.data(), pending.size(), base)) return false;
    base += pending.size();
    pending.clear();
    return true;
  }
  bool Write(const char* bytes, size_t length) {
    if (position < base) {  // into what is in the file already: a header finished late
      const size_t inFile = static_cast<size_t>(std::min<uint64_t>(length, base - position));
      if (!WriteOut(bytes, inFile, position)) return false;
      position += inFile;
      bytes += inFile;
      length -= inFile;
    }
    if (length > 0) {
      const size_t at = static_cast<size_t>(position - base);
      if (at > pending.size()) pending.resize(at, '\0');
      if (at + length > pending.size()) pending.resize(at + length);
      std::memcpy(pending.data() + at, bytes, length);
      position += length;
    }
    size = std::max(size, position);
    return pending.size() < kPending || Flush();
  }
};

namespace {

bool Deflate(TZipStreamedPart& part) {
  if (part.deflated) return true;
  try {
    part.deflated = DeflateParallel(*part.source, part.level);
    return true;
  } catch (...) {
    part.failure = std::current_exception();
    zip_error_set(part.error.Get(), ZIP_ER_READ, 0);
    return false;
  }
}

zip_int64_t StreamPart(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* part = static_cast<TZipStreamedPart*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      if (!Deflate(*part)) return -1;
      part->block = part->offset = 0;
      return 0;
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_READ: {
      if (!part->deflated) return 0;
      const std::vector<std::string>& blocks = part->deflated->blocks;
      auto* out = static_cast<char*>(data);
      size_t written = 0;
      while (written < length && part->block < blocks.size()) {
        const std::string& b = blocks[part->block];
        size_t n = std::min<size_t>(length - written, b.size() - part->offset);
        std::memcpy(out + written, b.data() + part->offset, n);
        written += n;
        part->offset += n;
        if (part->offset == b.size()) ++part->block, part->offset = 0;
      }
      return static_cast<zip_int64_t>(written);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, part->error.Get());
      if (!st) return -1;
      if (!Deflate(*part)) return -1;
      zip_stat_init(st);
      st->mtime = std::time(nullptr);
      st->size = part->deflated->size;
      st->comp_size = part->deflated->compressedSize;
      st->crc = part->deflated->crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                   ZIP_STAT_ENCRYPTION_METHOD;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(part->error.Get(), data, length);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(part->error.Get(), ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

zip_int64_t WriteToFile(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* target = static_cast<TZipFileTarget*>(state);
  auto fail = [&](int code) -> zip_int64_t {
    zip_error_set(target->error.Get(), code, errno);
    return -1;
  };
  switch (command) {
    case ZIP_SOURCE_STAT:
      // Nothing to read: the archive is made new.
      zip_error_set(target->error.Get(), ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_BEGIN_WRITE: {
      // A new save file is empty already. Truncating it anyway costs more than the call: ext4
      // takes a file cut to nothing for one being replaced in place and starts writing it to
      // disk when it is closed, a wait for every document of a run.
      struct stat st {};
      if ((fstat(target->fd, &st) != 0 || st.st_size != 0) && ftruncate(target->fd, 0) != 0) return fail(ZIP_ER_WRITE);
      target->pending.clear();
      target->base = target->position = target->size = 0;
      return 0;
    }
    case ZIP_SOURCE_WRITE:
      if (!target->Write(static_cast<const char*>(data), static_cast<size_t>(length))) return fail(ZIP_ER_WRITE);
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, target->error.Get());
      if (!args) return -1;
      const int64_t from = args->whence == SEEK_SET   ? 0
                           : args->whence == SEEK_CUR ? static_cast<int64_t>(target->position)
                                                      : static_cast<int64_t>(target->size);
      if (from + args->offset < 0) return fail(ZIP_ER_SEEK);
      target->position = static_cast<uint64_t>(from + args->offset);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(target->position);
    case ZIP_SOURCE_COMMIT_WRITE:  // the caller flushes to disk and renames once zip_close is done
      return target->Flush() ? 0 : fail(ZIP_ER_WRITE);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_ERROR: return zip_error_to_data(target->error.Get(), data, length);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
    default: zip_error_set(target->error.Get(), ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace

TZipWriter::TZipWriter(int fd) : fTarget(std::make_unique<TZipFileTarget>()) {
  fTarget->fd = fd;
  TZipError error;
  TZipSourceHandle target(zip_source_function_create(WriteToFile, fTarget.get(), error.Get()));
  if (target) fZip.reset(zip_open_from_source(target.get(), ZIP_CREATE | ZIP_TRUNCATE, error.Get()));
  if (!fZip) throw Exception("cannot create the archive (" + error.Message() + ")");
  target.release();  // the archive has it
}

TZipWriter::~TZipWriter() = default;

zip_uint64_t TZipWriter::Add(const std::string& name, TZipSourceHandle source, const char* verb) {
  const zip_int64_t index = source ? zip_file_add(fZip.get(), name.c_str(), source.get(), ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) throw Exception(std::string("cannot ") + verb + " \"" + name + "\" (" + ZipMessage(fZip.get()) + ")");
  source.release();  // the archive has it
  return static_cast<zip_uint64_t>(index);
}

void TZipWriter::AddBuffer(const std::string& name, std::string content, int level, time_t mtime) {
  const std::string& bytes = fBuffers.emplace_back(std::move(content));
  const zip_uint64_t index =
      Add(name, TZipSourceHandle(zip_source_buffer(fZip.get(), bytes.data(), bytes.size(), 0)), "add");
  zip_set_file_compression(fZip.get(), index, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  if (mtime) zip_file_set_mtime(fZip.get(), index, mtime, 0);
}

void TZipWriter::AddCopy(const std::string& name, zip_t* from, zip_uint64_t index, int32_t method, time_t mtime) {
  const zip_uint64_t added =
      Add(name, TZipSourceHandle(zip_source_zip(fZip.get(), from, index, ZIP_FL_COMPRESSED, 0, 0)), "copy");
  zip_set_file_compression(fZip.get(), added, method, 0);
  if (mtime) zip_file_set_mtime(fZip.get(), added, mtime, 0);
}

void TZipWriter::AddStreamed(const std::string& name, IPartSource& source, int level, time_t mtime) {
  TZipStreamedPart& part = *fStreamed.emplace_back(std::make_unique<TZipStreamedPart>());
  part.source = &source;
  part.level = level;
  const zip_uint64_t index = Add(name, TZipSourceHandle(zip_source_function(fZip.get(), StreamPart, &part)), "add");
  zip_set_file_compression(fZip.get(), index, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  if (mtime) zip_file_set_mtime(fZip.get(), index, mtime, 0);
}

void TZipWriter::Commit() {
  if (zip_close(fZip.get()) != 0) {
    for (const auto& part : fStreamed)
      if (part->failure) std::rethrow_exception(part->failure);
    throw Exception("cannot write the archive (" + ZipMessage(fZip.get()) + ")");
  }
  fZip.release();  // zip_close freed it
}

}  // namespace docmill::dochost
