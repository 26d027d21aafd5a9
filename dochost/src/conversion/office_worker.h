// One LibreOffice kept running to convert document after document, reached over its remote
// interface through the Python bridge (uno_bridge.h). The office and the bridge share a
// process group of their own and a private working folder: the office's profile lives
// there, so it never touches or waits for a user's LibreOffice, and so does every PDF until
// it is complete. A worker whose office died, hung past the time limit or grew past its
// memory limit is killed whole and started afresh for the next document.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace docmill::dochost {

// The office ended before it answered on its pipe: whatever soffice is on PATH does not
// serve the remote interface, and the conversion is left to a one-off soffice.
class EOfficeUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TOfficeWorker {
 public:
  // Called while a conversion runs: about once a second, and whenever the export reports
  // the pages it has written (0 of 0 until it does).
  using TProgress = std::function<void(int pagesDone, int pageCount)>;

  TOfficeWorker(std::filesystem::path soffice, std::filesystem::path python, std::size_t memoryLimit);
  ~TOfficeWorker();
  TOfficeWorker(const TOfficeWorker&) = delete;
  TOfficeWorker& operator=(const TOfficeWorker&) = delete;

  struct TResult {
    int pages = 0;
    int tablesCut = 0;  // long tables laid out from a copy cut at their page breaks
  };
  // Lays `input` (a .docx) out into `output` as a PDF within `timeLimit` seconds, an office's
  // start included. `output` is written only once the PDF is complete. Raises
  // docmill::Exception with the cause only (the caller names the document), or
  // EOfficeUnavailable.
  TResult ConvertToPdf(const std::filesystem::path& input, const std::filesystem::path& output, int timeLimit,
                       const TProgress& progress);

  // The office's process group while it runs, else 0.
  pid_t ProcessGroup() const { return fGroup > 0 ? fGroup : 0; }

 private:
  void Start(std::chrono::steady_clock::time_point deadline, int timeLimit);
  void Stop();
  void Send(const std::string& line);
  // The bridge's next line, nullopt at `deadline` or once `tick` (called about once a second)
  // says there is no point waiting; raises when the bridge has gone.
  std::optional<std::string> ReadLine(std::chrono::steady_clock::time_point deadline,
                                      const std::function<bool()>& tick);
  [[noreturn]] void Fail(const std::string& cause);

  std::filesystem::path fSoffice, fPython;
  std::size_t fMemoryLimit;
  std::filesystem::path fDir;
  pid_t fOffice = -1;  // until reaped
  pid_t fGroup = -1;   // the office's process id, which outlives it as long as the bridge runs
  pid_t fBridge = -1;
  int fToBridge = -1;
  int fFromBridge = -1;
  std::string fPending;
  unsigned fStarts = 0;
};

// The resident memory of all processes of process group `group`, in bytes.
std::size_t ProcessGroupMemory(pid_t group);

}  // namespace docmill::dochost
