// Independent readers of the reports the tests produce: LibreOffice (headless, a private
// profile per call so that parallel tests do not share one) and python-docx.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "test_support.h"

namespace docmill::testing {

// Converts `input` with LibreOffice to `format` ("txt:Text", "pdf", ...) into `outDir`;
// returns the converted file's path, empty when LibreOffice failed.
inline std::filesystem::path LibreOfficeConvert(const std::filesystem::path& input, const std::string& format,
                                                const std::filesystem::path& outDir) {
  TempDir profile;
  std::string cmd = "HOME=" + ShellQuote(profile.Path().string()) + " timeout 180 soffice --headless --norestore " +
                    "-env:UserInstallation=file://" + profile.Path().string() + " --convert-to " + ShellQuote(format) +
                    " --outdir " + ShellQuote(outDir.string()) + " " + ShellQuote(input.string()) + " >/dev/null 2>&1";
  RunCommand(cmd);
  std::string ext = format.substr(0, format.find(':'));
  std::filesystem::path out = outDir / (input.stem().string() + "." + ext);
  return std::filesystem::exists(out) ? out : std::filesystem::path();
}

// The text LibreOffice extracts from a document ("" with ok=false when it cannot open it).
inline std::string LibreOfficeText(const std::filesystem::path& input, bool* ok = nullptr) {
  TempDir out;
  std::filesystem::path txt = LibreOfficeConvert(input, "txt:Text", out.Path());
  if (ok) *ok = !txt.empty();
  return txt.empty() ? std::string() : ReadFile(txt);
}

// Runs a python-docx script with the document's path as sys.argv[1]; Debian's python3 has
// the package, so it is called by its full path.
inline CommandResult PythonDocx(const std::string& script, const std::filesystem::path& document) {
  TempDir dir;
  WriteFile(dir / "script.py", script);
  return RunCommand(
      "/usr/bin/python3 " + ShellQuote((dir / "script.py").string()) + " " + ShellQuote(document.string()), false);
}

// The cells of every table as python-docx reads them: one line per row, cells separated by
// a tab, tables separated by a blank line.
inline CommandResult PythonDocxTables(const std::filesystem::path& document) {
  return PythonDocx(
      "import sys, docx\n"
      "d = docx.Document(sys.argv[1])\n"
      "for t in d.tables:\n"
      "    for r in t.rows:\n"
      "        print('\\t'.join(c.text for c in r.cells))\n"
      "    print()\n",
      document);
}

// The body in order as python-docx reads it: a line per paragraph, a line per table row with
// its cells between bars.
inline CommandResult PythonDocxBody(const std::filesystem::path& document) {
  return PythonDocx(
      "import sys, docx\n"
      "from docx.table import Table\n"
      "from docx.text.paragraph import Paragraph\n"
      "d = docx.Document(sys.argv[1])\n"
      "for e in d.element.body.iterchildren():\n"
      "    tag = e.tag.split('}')[1]\n"
      "    if tag == 'p': print(Paragraph(e, d).text)\n"
      "    elif tag == 'tbl':\n"
      "        for r in Table(e, d).rows: print('|' + '|'.join(c.text for c in r.cells) + '|')\n",
      document);
}

// The soffice.bin processes that process `pid` keeps converting with: their pipe names carry
// its id.
inline std::set<pid_t> OfficesOf(pid_t pid) {
  std::set<pid_t> offices;
  const std::string mark = "name=docmill-" + std::to_string(pid) + "-";
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process may end while it is read; its entry then reads as an error, not as text.
    std::string cmdline;
    try {
      std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline");
      cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) { continue; }
    if (cmdline.find("soffice.bin") != std::string::npos && cmdline.find(mark) != std::string::npos)
      offices.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  if (proc) closedir(proc);
  return offices;
}

}  // namespace docmill::testing
