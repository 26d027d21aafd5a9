// Fidelity on the third-party corpus: every file LibreOffice opens goes through
// `docmill copy`; LibreOffice must open the copy and extract the same text as from the
// original (both extracted in this run), and python-docx must open every copy whose
// original it opens. Files the corpus marks as broken must be refused with a one-line
// error, never a crash. Conversions run in a few LibreOffice processes with many files each.
// Every copy must also pass the .docx validator but for what its original already has.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

struct TCorpusFile {
  std::string path;  // relative to the corpus folder
  std::string status;
  bool loOpened = false;
  bool pydocxOk = false;
  bool clockFields = false;  // DATE or TIME fields, which show the moment of conversion
  std::string id;            // a short unique name for the work folder
};

std::vector<TCorpusFile> ReadManifest() {
  std::vector<TCorpusFile> files;
  std::ifstream in(CorpusDir() / "MANIFEST.tsv");
  std::string line;
  std::vector<std::string> header;
  auto split = [](const std::string& s) {
    std::vector<std::string> cols;
    std::stringstream row(s);
    for (std::string c; std::getline(row, c, '\t');) cols.push_back(c);
    return cols;
  };
  if (!std::getline(in, line)) return files;
  header = split(line);
  auto column = [&](const char* name) { return std::find(header.begin(), header.end(), name) - header.begin(); };
  const auto path = column("local_path"), status = column("status"), lo = column("lo_opened"), py = column("pydocx_ok"),
             fields = column("field_types");
  while (std::getline(in, line)) {
    auto cols = split(line);
    if (cols.size() < header.size()) cols.resize(header.size());
    std::stringstream types(cols[fields]);
    bool clock = false;
    for (std::string t; std::getline(types, t, ',');) clock = clock || t == "DATE" || t == "TIME";
    TCorpusFile f{cols[path], cols[status], cols[lo] == "1", cols[py] == "1", clock, {}};
    f.id = std::to_string(files.size());
    files.push_back(std::move(f));
  }
  return files;
}

// Runs `jobs` over a few threads.
void RunParallel(size_t count, unsigned threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) job(i);
    });
  for (auto& t : pool) t.join();
}

// Converts every file to text with one LibreOffice process per batch; the text of
// `dir/x.ext` lands in `outDir/x.txt`.
void ExtractText(const std::vector<fs::path>& inputs, const fs::path& outDir, unsigned batches) {
  fs::create_directories(outDir);
  batches = std::max(1u, std::min<unsigned>(batches, static_cast<unsigned>(inputs.size())));
  RunParallel(batches, batches, [&](size_t b) {
    std::string files;
    for (size_t i = b; i < inputs.size(); i += batches) files += " " + ShellQuote(inputs[i].string());
    TempDir profile;
    RunCommand("HOME=" + ShellQuote(profile.Path().string()) + " timeout 900 soffice --headless --norestore " +
               "-env:UserInstallation=file://" + profile.Path().string() + " --convert-to txt:Text --outdir " +
               ShellQuote(outDir.string()) + files + " >/dev/null 2>&1");
  });
}

// The extracted text without its trailing line ends: a body that ends in a table gets a
// paragraph after it on saving (Word requires one), which LibreOffice shows as one more
// empty line and nothing else.
std::string Text(const fs::path& txt, bool* ok) {
  *ok = fs::exists(txt);
  std::string text = *ok ? ReadFile(txt) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A text whose DATE and TIME fields LibreOffice computed at the moment of conversion, made
// comparable with one converted at another moment: every run of digits becomes one 0, since
// a reading's numbers change and so may their count of digits (9 to 10 minutes, 12 to 1
// o'clock); and the afternoon's marks become the morning's. Everything else must match.
std::string WithoutClockReadings(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (!digit) out += text[i];
    else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') out += '0';
  }
  for (const auto& [afternoon, morning] : {std::pair<std::string, std::string>{"PM", "AM"},
                                           {"pm", "am"},
                                           {"p.m.", "a.m."},
                                           {"午後", "午前"},
                                           {"下午", "上午"},
                                           {"오후", "오전"}})
    for (size_t at = out.find(afternoon); at != std::string::npos; at = out.find(afternoon, at + morning.size()))
      out.replace(at, afternoon.size(), morning);
  return out;
}

TEST(CorpusFidelity, ClockReadingsCompareAlikeAndNothingElseDoes) {
  struct Case {
    std::string a, b;
    bool alike;
  };
  const Case cases[] = {
      {"date\n6时47分50秒\nAuthor", "date\n6时48分9秒\nAuthor", true},
      {"9:59 AM, 31.12.2011", "10:00 PM, 01.01.2012", true},
      {"下午12时0分", "上午1时59分", true},
      {"6时47分", "6时47秒", false},
      {"Total 5 rows", "Total 5 lines", false},
      {"date 5", "date 5.", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WithoutClockReadings(c.a) == WithoutClockReadings(c.b), c.alike) << c.a << " / " << c.b;
}

TEST(CorpusFidelity, CopiesKeepTheirTextForLibreOfficeAndOpenInPythonDocx) {
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingCorpus(); !why.empty()) GTEST_SKIP() << why;
  const auto manifest = ReadManifest();
  ASSERT_FALSE(manifest.empty()) << "no corpus at " << CorpusDir();
  TempDir work;
  const fs::path originals = work / "orig", copies = work / "copy";
  fs::create_directories(originals);
  fs::create_directories(copies);
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  const std::string docmill = ShellQuote((BinDir() / "docmill").string());

  std::vector<const TCorpusFile*> good, bad;
  for (const auto& f : manifest) {
    if (f.status == "ok" && f.loOpened) good.push_back(&f);
    else if (f.status != "ok") bad.push_back(&f);
  }

  // Originals under short names (LibreOffice names its output after its input), then copies.
  std::vector<fs::path> originalFiles(good.size());
  std::vector<CommandResult> copied(good.size());
  for (size_t i = 0; i < good.size(); ++i) {
    originalFiles[i] = originals / (good[i]->id + fs::path(good[i]->path).extension().string());
    fs::copy_file(CorpusDir() / good[i]->path, originalFiles[i]);
  }
  RunParallel(good.size(), threads, [&](size_t i) {
    copied[i] = RunCommand("timeout 300 " + docmill + " copy " + ShellQuote(originalFiles[i].string()) + " " +
                           ShellQuote((copies / (good[i]->id + ".docx")).string()));
  });

  std::vector<fs::path> copyFiles;
  for (size_t i = 0; i < good.size(); ++i)
    if (copied[i].exitCode == 0) copyFiles.push_back(copies / (good[i]->id + ".docx"));
  const unsigned batches = std::max(2u, threads / 2);
  std::thread originalText([&] { ExtractText(originalFiles, work / "orig-txt", batches); });
  ExtractText(copyFiles, work / "copy-txt", batches);
  originalText.join();

  // python-docx over all copies whose originals it opens, in one process.
  std::string pyList;
  for (size_t i = 0; i < good.size(); ++i)
    if (good[i]->pydocxOk && copied[i].exitCode == 0) pyList += (copies / (good[i]->id + ".docx")).string() + "\n";
  WriteFile(work / "py-list.txt", pyList);
  WriteFile(work / "py.py",
            "import sys, docx\n"
            "for p in open(sys.argv[1]).read().split('\\n'):\n"
            "    if not p: continue\n"
            "    try:\n"
            "        docx.Document(p)\n"
            "        print('ok\\t' + p)\n"
            "    except Exception as e:\n"
            "        print('fail\\t' + p + '\\t' + type(e).__name__ + ': ' + str(e).replace('\\n', ' '))\n");
  CommandResult py = RunCommand(
      "/usr/bin/python3 " + ShellQuote((work / "py.py").string()) + " " + ShellQuote((work / "py-list.txt").string()),
      false);
  std::map<std::string, std::string> pyResult;  // copy path -> "" when ok, else the error
  {
    std::stringstream lines(py.output);
    for (std::string line; std::getline(lines, line);) {
      auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string rest = line.substr(tab + 1);
      auto tab2 = rest.find('\t');
      pyResult[rest.substr(0, tab2)] = line.compare(0, tab, "ok") == 0 ? "" : rest.substr(tab2 + 1);
    }
  }

  int copiedCount = 0, loEqual = 0, pyExpected = 0, pyOk = 0;
  std::vector<std::string> failures;
  for (size_t i = 0; i < good.size(); ++i) {
    const TCorpusFile& f = *good[i];
    if (copied[i].exitCode != 0) {
      failures.push_back(f.path + ": docmill copy failed (exit " + std::to_string(copied[i].exitCode) +
                         "): " + Trim(copied[i].output));
      continue;
    }
    ++copiedCount;
    bool okOrig = false, okCopy = false;
    std::string before = Text(work / "orig-txt" / (f.id + ".txt"), &okOrig);
    std::string after = Text(work / "copy-txt" / (f.id + ".txt"), &okCopy);
    if (f.clockFields) {
      before = WithoutClockReadings(before);
      after = WithoutClockReadings(after);
    }
    if (!okCopy) failures.push_back(f.path + ": LibreOffice cannot open the copy");
    else if (!okOrig) failures.push_back(f.path + ": LibreOffice did not convert the original in this run");
    else if (before != after) {
      size_t at = std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin();
      failures.push_back(f.path + ": LibreOffice's text differs at character " + std::to_string(at) + " (original " +
                         std::to_string(before.size()) + " bytes \"" + before.substr(at, 40) + "\", copy " +
                         std::to_string(after.size()) + " bytes \"" + after.substr(at, 40) + "\")");
    } else {
      ++loEqual;
    }
    if (f.pydocxOk) {
      ++pyExpected;
      auto it = pyResult.find((copies / (f.id + ".docx")).string());
      if (it == pyResult.end()) failures.push_back(f.path + ": python-docx gave no answer");
      else if (!it->second.empty()) failures.push_back(f.path + ": python-docx cannot open the copy: " + it->second);
      else ++pyOk;
    }
  }

  // Broken files: a clean one-line refusal naming the file. A binary .doc is converted.
  int refused = 0;
  std::vector<CommandResult> badResults(bad.size());
  RunParallel(bad.size(), threads, [&](size_t i) {
    badResults[i] = RunCommand("timeout 300 " + docmill + " copy " + ShellQuote((CorpusDir() / bad[i]->path).string()) +
                               " " + ShellQuote((work / ("bad-" + bad[i]->id + ".docx")).string()));
  });
  for (size_t i = 0; i < bad.size(); ++i) {
    const CommandResult& r = badResults[i];
    const bool oneLine = !r.output.empty() && r.output.find('\n') == r.output.size() - 1;
    if (bad[i]->status == "ole_legacy_doc" && r.exitCode == 0) continue;
    if (r.exitCode == 1 && oneLine && r.output.rfind("docmill: ", 0) == 0 &&
        r.output.find(fs::path(bad[i]->path).filename().string()) != std::string::npos)
      ++refused;
    else
      failures.push_back(bad[i]->path + " (" + bad[i]->status + "): not refused cleanly (exit " +
                         std::to_string(r.exitCode) + "): " + r.output);
  }

  std::printf(
      "corpus fidelity: %zu files, %d copied, %d LibreOffice text equal, python-docx %d of %d, "
      "%d of %zu broken files refused cleanly\n",
      good.size(), copiedCount, loEqual, pyOk, pyExpected, refused, bad.size());
  for (const auto& f : failures) std::printf("  FAIL %s\n", f.c_str());
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures";
}

// The rule by which an output may carry its baseline's violations (docx_validator.h).
TEST(CorpusFidelity, OnlyViolationsTheBaselineExplainsAreAllowed) {
  const TDocxCheck base{true, {{"xsd", 2}, {"ct.missing", 1}, {"textid.dup", 1}}, {"word/document.xml bad rFonts"}, 3};
  struct Case {
    const char* name;
    TDocxCheck output;
    bool allowed;
  };
  const Case cases[] = {
      {"the same", base, true},
      {"fewer", {true, {{"xsd", 1}}, {"word/document.xml bad rFonts"}, 3}, true},
      {"row markup repeated by two more rows",
       {true, {{"xsd", 6}, {"ct.missing", 1}}, {"word/document.xml bad rFonts"}, 5},
       true},
      {"more row markup than the rows explain", {true, {{"xsd", 7}}, {"word/document.xml bad rFonts"}, 5}, false},
      {"a schema message of its own",
       {true, {{"xsd", 2}}, {"word/document.xml bad rFonts", "word/document.xml bad tcPr"}, 3},
       false},
      {"a package check grown with the rows", {true, {{"ct.missing", 2}}, {}, 9}, false},
      {"a check the baseline lacks", {true, {{"docpr.dup-id", 1}}, {}, 9}, false},
      {"advisory checks do not count", {true, {{"textid.dup", 40}}, {}, 3}, true},
      {"no answer for the output", {false, {}, {}, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NewViolations(c.output, base).empty(), c.allowed) << c.name;
}

// The validator over every original the corpus calls sound and its copy, in a few parallel
// runs: a copy may have only violations its original has, and no more of each.
TEST(CorpusFidelity, CopiesPassTheValidatorButForTheirOriginalsViolations) {
  if (const std::string reason = ValidatorUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  const auto manifest = ReadManifest();
  ASSERT_FALSE(manifest.empty()) << "no corpus at " << CorpusDir();
  TempDir work;
  fs::create_directories(work / "orig");
  fs::create_directories(work / "copy");
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  const std::string docmill = ShellQuote((BinDir() / "docmill").string());

  // The binary .doc is converted when LibreOffice is there: its copy has only the
  // original's violation (not a zip), which is to say none of its own.
  std::vector<const TCorpusFile*> good;
  for (const auto& f : manifest)
    if (f.status == "ok" || f.status == "ole_legacy_doc") good.push_back(&f);
  // The validator checks the main part's content type against the extension: originals keep theirs.
  std::vector<fs::path> originals(good.size()), copies(good.size());
  std::vector<CommandResult> copied(good.size());
  for (size_t i = 0; i < good.size(); ++i) {
    originals[i] = work / "orig" / (good[i]->id + fs::path(good[i]->path).extension().string());
    copies[i] = work / "copy" / (good[i]->id + ".docx");
    fs::copy_file(CorpusDir() / good[i]->path, originals[i]);
  }
  RunParallel(good.size(), threads, [&](size_t i) {
    copied[i] = RunCommand("timeout 300 " + docmill + " copy " + ShellQuote(originals[i].string()) + " " +
                           ShellQuote(copies[i].string()));
  });
  std::vector<fs::path> files = originals;
  for (size_t i = 0; i < good.size(); ++i)
    if (copied[i].exitCode == 0) files.push_back(copies[i]);
  const auto results = ValidateDocx(files, std::max(2u, std::min(8u, threads)));

  int copiedCount = 0, clean = 0, inherited = 0;
  std::map<std::string, std::pair<int, int>> filesPerCheck;  // check -> (originals, copies)
  std::vector<std::string> failures;
  for (size_t i = 0; i < good.size(); ++i) {
    const TDocxCheck& original = results.at(originals[i].string());
    for (const auto& [check, count] : original.counts) ++filesPerCheck[check].first;
    if (copied[i].exitCode != 0) {
      if (good[i]->status == "ok")
        failures.push_back(good[i]->path + ": docmill copy failed: " + Trim(copied[i].output));
      continue;
    }
    ++copiedCount;
    const TDocxCheck& copy = results.at(copies[i].string());
    for (const auto& [check, count] : copy.counts) ++filesPerCheck[check].second;
    const auto problems = NewViolations(copy, original);
    if (!problems.empty()) {
      std::string text;
      for (const auto& p : problems) text += "; " + p;
      failures.push_back(good[i]->path + ": the copy has " + CountsText(copy) + ", the original " +
                         CountsText(original) + text.substr(1));
    } else if (std::all_of(copy.counts.begin(), copy.counts.end(),
                           [](const auto& c) { return AdvisoryCheck(c.first); })) {
      ++clean;
    } else {
      ++inherited;
    }
  }
  std::printf("corpus validation: %zu files, %d copied, %d copies pass, %d with only their originals' violations\n",
              good.size(), copiedCount, clean, inherited);
  std::printf("  files per check (originals / copies):\n");
  for (const auto& [check, n] : filesPerCheck)
    std::printf("    %-20s %4d / %4d%s\n", check.c_str(), n.first, n.second, AdvisoryCheck(check) ? " (advisory)" : "");
  for (const auto& f : failures) std::printf("  FAIL %s\n", f.c_str());
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures";
}

}  // namespace
}  // namespace docmill::testing
