// PDFs through the document host, for bench/pdf/run.sh.
//
//   pdf_bench letters DIR N WORKERS   N one-page letters, each its own .docx opened and saved
//                                     as PDF: with WORKERS > 0 from as many threads through a
//                                     pool of as many LibreOffice processes; with 0 one after
//                                     another, a fresh LibreOffice for each (the one-off
//                                     conversion)
//   pdf_bench convert IN.docx OUT.pdf WORKERS   one document
//
// "letters" prints: documents, seconds, and the fastest and the slowest single document in
// seconds (the spread); "convert" prints 1 and its seconds.
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/conversion.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"

using namespace docmill;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::string Letter(int i) {
  std::string body = testing::P("ООО «Луг», ул. Озёрная, " + std::to_string(i % 300 + 1)) +
                     testing::P("Уважаемый арендатор № " + std::to_string(i) + "!");
  for (int k = 0; k < 6; ++k)
    body += testing::P(
        "Напоминаем, что срок оплаты аренды земельного участка за 2011 год истекает 31.12.2011. "
        "Сумма к оплате указана в договоре; при оплате укажите номер договора и адрес участка.");
  return body + testing::P("С уважением, администрация");
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct TTimes {
  std::mutex mutex;
  double fastest = 1e9, slowest = 0;
  void Add(double s) {
    std::lock_guard lock(mutex);
    fastest = std::min(fastest, s);
    slowest = std::max(slowest, s);
  }
};

void SavePdf(const fs::path& docx, const fs::path& pdf, TTimes& times) {
  const auto started = Clock::now();
  auto app = dochost::CreateNativeApplication();
  app->Documents().Add(docx.string())->SaveAs(pdf.string());
  times.Add(Seconds(started));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "letters" && argc == 5) {
      const fs::path dir = argv[2];
      const int n = std::stoi(argv[3]);
      const int workers = std::stoi(argv[4]);
      for (int i = 0; i < n; ++i) testing::WriteDocx(dir / fmt::format("letter-{}.docx", i), Letter(i));
      dochost::SetPdfWorkers(workers);
      TTimes times;
      std::atomic<int> next{0};
      std::mutex errorMutex;
      std::string error;
      auto work = [&] {
        for (int i = next++; i < n; i = next++) {
          try {
            SavePdf(dir / fmt::format("letter-{}.docx", i), dir / fmt::format("letter-{}.pdf", i), times);
          } catch (const std::exception& e) {
            std::lock_guard lock(errorMutex);
            error = e.what();
          }
        }
      };
      const auto started = Clock::now();
      std::vector<std::thread> threads;
      for (int t = 1; t < std::max(workers, 1); ++t) threads.emplace_back(work);
      work();
      for (auto& t : threads) t.join();
      const double seconds = Seconds(started);
      if (!error.empty()) throw std::runtime_error(error);
      fmt::print("{} {:.2f} {:.2f} {:.2f}\n", n, seconds, times.fastest, times.slowest);
      return 0;
    }
    if (mode == "convert" && argc == 5) {
      dochost::SetPdfWorkers(std::stoi(argv[4]));
      TTimes times;
      const auto started = Clock::now();
      SavePdf(argv[2], argv[3], times);
      fmt::print("1 {:.2f}\n", Seconds(started));
      return 0;
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
  fmt::print(stderr, "usage: pdf_bench letters DIR N WORKERS | convert IN.docx OUT.pdf WORKERS\n");
  return 2;
}
