// Tells ctest when a test program skipped every test it has (the corpus or LibreOffice is
// missing, say): ctest marks the program skipped on the line printed here instead of passed.
// A program that ran some tests and skipped others passes; scripts/skipped-tests lists those.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class TSkipReport : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count() &&
        unit.failed_test_count() == 0 && !unit.ad_hoc_test_result().Failed())
      std::printf("docmill-test: every test skipped\n");
  }
};

const bool kSkipReport = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TSkipReport);
  return true;
}();

}  // namespace
