// Helper of bench/merge/run.sh: the floor of writing letters at all.
//
//   merge_bench floor TEMPLATE.docx FOLDER THREADS
//
// For every letter in FOLDER, the XML parts whose bytes differ from the template's (the parts
// a letter's own data changed; the others a writer copies packed as they are) are read, and
// the seconds zlib takes to deflate all of them at level 6 as raw deflate with their CRC-32,
// memory to memory, on THREADS threads each taking the next letter, are printed: the best of
// three runs.
#include <fmt/core.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> XmlParts(const fs::path& docx) {
  int error = 0;
  zip_t* zip = zip_open(docx.c_str(), ZIP_RDONLY, &error);
  if (!zip) throw std::runtime_error("cannot open " + docx.string());
  std::map<std::string, std::string> parts;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    std::string name = st.name;
    if (name.size() < 4 ||
        (name.compare(name.size() - 4, 4, ".xml") != 0 && name.compare(name.size() - 5, 5, ".rels") != 0))
      continue;
    std::string bytes(static_cast<size_t>(st.size), '\0');
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (!file || zip_fread(file, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
      throw std::runtime_error("cannot read " + name + " of " + docx.string());
    zip_fclose(file);
    parts[name] = std::move(bytes);
  }
  zip_close(zip);
  return parts;
}

int Floor(const fs::path& templatePath, const fs::path& folder, int threads) {
  const auto original = XmlParts(templatePath);
  std::vector<std::string> changed;
  size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".docx") continue;
    for (auto& [name, text] : XmlParts(entry.path())) {
      auto it = original.find(name);
      if (it != original.end() && it->second == text) continue;
      bytes += text.size();
      changed.push_back(std::move(text));
    }
  }
  if (changed.empty()) throw std::runtime_error("no letters in " + folder.string());
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> packed{0};
    std::atomic<uLong> crcs{0};  // kept, so that the checksums are not left out
    auto work = [&] {
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      std::string out;
      for (size_t i; (i = next++) < changed.size();) {
        const std::string& text = changed[i];
        crcs ^= crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size());
        deflateReset(&z);
        out.resize(deflateBound(&z, text.size()) + 16);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
        packed += out.size() - z.avail_out;
      }
      deflateEnd(&z);
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  fmt::print("{:.4f} {} {}\n", best, changed.size(), bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "floor") return Floor(argv[2], argv[3], std::stoi(argv[4]));
    fmt::print(stderr, "usage: merge_bench floor TEMPLATE.docx FOLDER THREADS\n");
    return 2;
  } catch (const std::exception& e) {
    fmt::print(stderr, "merge_bench: {}\n", e.what());
    return 1;
  }
}
