// The file a save writes before it replaces its target, so that a failed or killed save
// never leaves a half-written file in the target's place, and the clean-up of what killed
// saves left behind. Internal to the document host.
#pragma once

#include <filesystem>
#include <string>

namespace docmill::dochost {

// An open file descriptor, closed with its owner.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : fFd(fd) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fFd; }
  bool IsOpen() const { return fFd >= 0; }
  void Reset(int fd);
  void Close() { Reset(-1); }

 private:
  int fFd;
};

// A new file in the target's folder: unnamed where the file system allows and no outside
// program needs it by name, named ".NAME.docmill-HOST-PID-XXXXXX" otherwise. Removed with
// its owner unless it replaced the target. Raises Exception saying why it cannot be made.
class TSaveFile {
 public:
  TSaveFile(const std::filesystem::path& target, bool named);
  ~TSaveFile();
  TSaveFile(const TSaveFile&) = delete;
  TSaveFile& operator=(const TSaveFile&) = delete;
  int Fd() const { return fFd.Get(); }
  // The file's name; empty while it has none.
  const std::filesystem::path& Path() const { return fPath; }

  // Flushes the file to disk (unless `flush` is false), gives it the target's permissions (or
  // the usual ones for a new file) and puts it in the target's place.
  void ReplaceTarget(const std::filesystem::path& target, bool flush = true);

 private:
  void Link();
  // Gives the unnamed file the name `path`; false when that name is taken (or cannot be given).
  bool LinkAs(const std::string& path);

  std::filesystem::path fFolder;
  std::string fPrefix;
  TFileDescriptor fFd;
  std::filesystem::path fPath;
};

// Removes the save files that processes of this host which are gone left in `folder`. A
// folder is looked through once per process: a program that saves thousands of documents into
// one folder would otherwise read the whole folder again for each of them.
void RemoveStaleTemporaries(const std::filesystem::path& folder);

}  // namespace docmill::dochost
