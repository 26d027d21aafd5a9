// What leaves Build and Quit: the engine's own exception, whatever failed underneath, with the
// word processor's reason kept beside an open failure's message.
#include <stdexcept>
#include <system_error>

#include "engine_fixture.h"

namespace docmill::testing {
namespace {

class ErrorsTest : public EngineTest {};

// The text a standard-library exception carries, as the library wrote it.
template <class Throw>
std::string WhatOf(Throw&& raise) {
  try {
    raise();
  } catch (const std::exception& e) { return e.what(); }
  return "nothing was thrown";
}

TEST_P(ErrorsTest, StandardExceptionsLeaveBuildAsTheEnginesOwnWithTheirCause) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::string cause;  // empty: the library's own text
  };
  const Case cases[] = {
      {"out_of_range", [] { (void)std::string("ab").at(5); }, ""},
      {"invalid_argument", [] { (void)std::stoi("x"); }, ""},
      {"length_error", [] { std::string().resize(std::string().max_size() + 1); }, ""},
      {"system_error",
       [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); }, ""},
      {"bad_alloc", [] { throw std::bad_alloc(); }, "недостаточно памяти"},
  };
  const std::string path = MakeTemplate(TTemplate().Para("#(a)"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDocMill mill;
    mill.SetTemplateDocFileName(path);
    mill.SetResultDocFileName((fDir / "unused.docx").string());
    mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) { c.raise(); }));
    const std::string cause = c.cause.empty() ? WhatOf(c.raise) : c.cause;
    EXPECT_THROW_MSG(mill.Build(), Exception, "Отчёт не построен: " + cause);
    mill.Quit();
  }
  // What is no standard exception is the handler's own business and passes as it was.
  TDocMill mill;
  mill.SetTemplateDocFileName(path);
  mill.SetOnReadMaket(TNotifyEvent(&mill, [](TObject*) { throw 7; }));
  EXPECT_THROW(mill.Build(), int);
  mill.Quit();
}

TEST_P(ErrorsTest, ABandFormatThatDoesNotFitANumberFailsTheBuildWithTheFormatNamed) {
  for (const char* format : {"%q", "%s%s", "%d", "%10.2f %f", "%"}) {
    SCOPED_TRACE(format);
    auto rows = std::make_unique<TMemDataSet>();
    rows->AddColumn("S", TFieldType::ftFloat);
    rows->AppendRow({1.5});
    TMemDataSet* dataSet = rows.get();
    TDocMill mill;
    mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Table({{{"#(N)", "#(R(N).Sum)"}, "data1"}})));
    mill.SetResultDocFileName((fDir / "unused.docx").string());
    mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) {
      mill.Bands("R")->AssignDataSet(&dataSet);
      mill.Bands("R")->SetField("Sum", "S", format);
    }));
    EXPECT_THROW_MSG(mill.Build(), EConvertError,
                     std::string("Format '") + format + "' invalid or incompatible with argument");
    mill.Quit();
  }
}

// A report is written without macros, so not under a name that promises them.
TEST_P(ErrorsTest, AMacroEnabledResultNameIsRefused) {
  for (const char* name : {"report.docm", "REPORT.DOTM"}) {
    SCOPED_TRACE(name);
    TDocMill mill;
    mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("#(a)")));
    const std::string result = (fDir / name).string();
    mill.SetResultDocFileName(result);
    const std::string extension = std::string(name).substr(6) == ".docm" ? ".docm" : ".dotm";
    EXPECT_THROW_MSG(mill.Build(), Exception,
                     "Отчёт не сохраняется как \"" + result + "\": документ с макросами (" + extension +
                         ") не пишется, сохраните отчёт как .docx");
    mill.Quit();
    EXPECT_FALSE(std::filesystem::exists(result));
  }
}

TEST_P(ErrorsTest, AnOpenFailureKeepsItsMessageAndCarriesTheReasonNested) {
  // The model host refuses on request; the native one a file that is not there.
  fOptions.addFails = true;
  const std::string path = Native() ? (fDir / "missing.docx").string() : MakeTemplate(TTemplate().Para("#(a)"));
  const std::string reason =
      Native() ? "Cannot open \"" + path + "\": the file does not exist" : "Word could not open the document";
  TDocMill mill;
  mill.SetTemplateDocFileName(path);
  try {
    mill.Build();
    ADD_FAILURE() << "the build succeeded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Не удалось открыть шаблон: \"" + path + "\"\n\r\n\r");
    EXPECT_EQ(WhatOf([&] { std::rethrow_if_nested(e); }), reason);
  }
  mill.Quit();
}

TEST(BandOutsideABuild, AssignDataSetWithNoReportDocumentRaises) {
  TMemDataSet rows;
  TDataSet* dataSet = &rows;
  TDataBand band("data1", "R", "N");
  EXPECT_THROW_MSG(band.AssignDataSet(&dataSet), Exception, "Документ отчёта не открыт");
}

INSTANTIATE_TEST_SUITE_P(Hosts, ErrorsTest, ::testing::Values(THost::Model, THost::Native), HostName);

}  // namespace
}  // namespace docmill::testing
