// Owners of libzip's handles, so that every path out of a function, a thrown one included,
// gives back what libzip handed out. Internal to the document host.
#pragma once

#include <zip.h>

#include <memory>
#include <string>

namespace docmill::dochost {

struct TZipDiscard {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
// An archive; discarded (nothing written) unless zip_close took it, after which release it.
using TZipHandle = std::unique_ptr<zip_t, TZipDiscard>;

struct TZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
// An entry opened for reading.
using TZipFileHandle = std::unique_ptr<zip_file_t, TZipFileClose>;

struct TZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
// A source not yet taken by an archive: released once zip_file_add or zip_open_from_source
// has it, freed otherwise.
using TZipSourceHandle = std::unique_ptr<zip_source_t, TZipSourceFree>;

// A zip_error_t, set up and finished with its owner.
class TZipError {
 public:
  TZipError() { zip_error_init(&fError); }
  explicit TZipError(int code) { zip_error_init_with_code(&fError, code); }
  ~TZipError() { zip_error_fini(&fError); }
  TZipError(const TZipError&) = delete;
  TZipError& operator=(const TZipError&) = delete;
  zip_error_t* Get() { return &fError; }
  std::string Message() { return zip_error_strerror(&fError); }

 private:
  zip_error_t fError;
};

// What libzip says of the archive's last failure.
inline std::string ZipMessage(zip_t* zip) { return zip_strerror(zip); }

}  // namespace docmill::dochost
