// Writes a new zip archive into an open file through libzip: entries are added as sources
// that libzip reads when the archive is committed, so the file holds nothing of this archive
// until then, and an archive given up on is discarded. Internal to the document host.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "package/part_source.h"
#include "package/zip_handles.h"

namespace docmill::dochost {

struct TZipFileTarget;
struct TZipStreamedPart;

class TZipWriter {
 public:
  // An archive that replaces what `fd` holds once committed; `fd` stays the caller's and must
  // stay open until then. Raises Exception when libzip cannot start one.
  explicit TZipWriter(int fd);
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // Adds `content`, deflated at `level`, dated `mtime` (0: now).
  void AddBuffer(const std::string& name, std::string content, int level, time_t mtime);
  // Adds entry `index` of `from` as its compressed bytes stand, under its `method`; `from`
  // must stay open until the archive is committed.
  void AddCopy(const std::string& name, zip_t* from, zip_uint64_t index, int32_t method, time_t mtime);
  // Adds a part pulled from `source` while the archive is written, deflated at `level` on
  // several threads, dated `mtime` (0: now); `source` must outlive the commit.
  void AddStreamed(const std::string& name, IPartSource& source, int level, time_t mtime = 0);

  // Writes the archive. An exception a streamed source raised is raised again as it was;
  // anything else libzip could not do is an Exception saying what.
  void Commit();

 private:
  // Hands `source` to the archive as entry `name`; "cannot VERB "NAME" (…)" when it fails.
  zip_uint64_t Add(const std::string& name, TZipSourceHandle source, const char* verb);

  std::unique_ptr<TZipFileTarget> fTarget;
  std::deque<std::string> fBuffers;  // what the buffer sources point into
  std::vector<std::unique_ptr<TZipStreamedPart>> fStreamed;
  TZipHandle fZip;  // last, so that it goes before the state its sources use
};

}  // namespace docmill::dochost
