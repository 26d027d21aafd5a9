/*
 * Finds a demo database file the user can write: the shipped one where its permissions allow, else
 * a private copy in the user's data folder, made on first use.
 */
#include "docmill/demo/user_database.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "docmill/rtl/sysutils.h"

namespace docmill {

namespace {

std::filesystem::path DataHome() {
  if (const char* set = std::getenv("XDG_DATA_HOME"); set && *set == '/') return set;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".local" / "share";
}

}  // namespace

std::string UsersDemoDatabase(const std::string& shipped) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A missing shipped file also gets its own path back, with nothing copied.
  if (!fs::exists(shipped, ec) || access(shipped.c_str(), R_OK | W_OK) == 0) return shipped;
  const fs::path folder = DataHome() / "docmill";
  const fs::path own = folder / fs::path(shipped).filename();
  // An existing copy keeps the user's changes; a newer shipped file does not replace it.
  if (fs::exists(own, ec)) return own.string();
  // Copied under another name and renamed, so that a copy cut short is never taken for the
  // database.
  const fs::path partial = own.string() + ".partial";
  try {
    fs::create_directories(folder);
    fs::copy_file(shipped, partial, fs::copy_options::overwrite_existing);
    // The copy can take over the shipped file's read-only mode.
    fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(partial, own);
  } catch (const fs::filesystem_error& e) {
    // The error_code form keeps a failed removal from hiding the first error.
    fs::remove(partial, ec);
    throw Exception("Cannot copy the demo database \"" + shipped + "\" to \"" + own.string() +
                    "\": " + e.code().message());
  }
  return own.string();
}

}  // namespace docmill
