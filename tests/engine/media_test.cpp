// Picture and link bindings through the library: the same template on the model host, which
// offers no pictures and links, and on the native host; the component's own messages for a
// binding of a variable the template lacks, a limit reached, and a variable set back to text.
#include <fmt/core.h>

#include "engine_fixture.h"
#include "picture_files.h"

namespace docmill::testing {
namespace {

class MediaTest : public EngineTest {
 protected:
  // Builds and gives the raised message, empty when the build succeeded (and wrote `result`,
  // which the fixture then checks).
  std::string BuildWith(const TTemplate& t, std::function<void(TDocMill&)> handler, const std::string& result = {}) {
    TDocMill mill;
    mill.SetTemplateDocFileName(MakeTemplate(t));
    mill.SetResultDocFileName(result.empty() ? (fDir / "unused.docx").string() : result);
    mill.SetPictureOptions({.Folder = fDir.Path().string()});
    try {
      BuildAndQuit(mill, std::move(handler));
    } catch (const Exception& e) { return e.Message(); }
    return {};
  }
  std::unique_ptr<TMemDataSet> Maps(const std::vector<std::string>& files) {
    auto ds = std::make_unique<TMemDataSet>();
    ds->AddColumn("MAP", TFieldType::ftString);
    ds->AddColumn("URL", TFieldType::ftString);
    for (const std::string& f : files) ds->AppendRow({Variant(f), Variant("https://example.org/" + f)});
    return ds;
  }
};

const TTemplate kBand = TTemplate().Para("#(logo)").Table({{{"#(N)", "#(R(N).Map)", "#(R(N).Url)"}, "data1"}});

TEST_P(MediaTest, PicturesAndLinksNeedAHostThatWritesThem) {
  WriteFile(fDir / "a.png", Png(10, 10));
  auto maps = Maps({"a.png"});
  TMemDataSet* rows = maps.get();
  auto bind = [&](bool media) {
    return [&, media](TDocMill& m) {
      m.SetValue("logo", "");
      TDataBand* band = m.Bands("R");
      band->AssignDataSet(&rows);
      band->SetField("Url", "URL", "");
      if (media) band->SetPictureField("Map", "MAP", {"2cm", ""});
      else band->SetField("Map", "MAP", "");
    };
  };
  // Text bindings build as they always did, on either host.
  EXPECT_EQ(BuildWith(kBand, bind(false), ResultPath("text.docx")), "");
  if (Native()) {
    EXPECT_EQ(BuildWith(kBand, bind(true), ResultPath("picture.docx")), "");
    return;
  }
  EXPECT_EQ(BuildWith(kBand, bind(true)),
            "Рисунок или ссылку \"#(R(N).Map)\" некуда вставить: текстовый процессор не вставляет "
            "рисунков и ссылок");
}

TEST_P(MediaTest, BindingsTheTemplateLacksAreRefusedAsSetFieldAndSetValueRefuseThem) {
  auto maps = Maps({"a.png"});
  TMemDataSet* rows = maps.get();
  EXPECT_EQ(BuildWith(kBand,
                      [&](TDocMill& m) {
                        m.Bands("R")->AssignDataSet(&rows);
                        m.Bands("R")->SetPictureField("Photo", "MAP");
                      }),
            "Переменная \"Photo\" отсутствует в секции \"R\" документа");
  EXPECT_EQ(BuildWith(kBand, [&](TDocMill& m) { m.SetPictureValue("banner", "a.png"); }),
            "Переменная \"banner\" отсутствует в документе");
}

TEST_P(MediaTest, SetValueMakesAPictureVariableTextAgain) {
  std::string result = ResultPath("again.docx");
  TDocMill mill;
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("Логотип: #(logo)")));
  mill.SetResultDocFileName(result);
  BuildAndQuit(mill, [](TDocMill& m) {
    m.SetPictureValue("logo", "a.png");
    m.SetValue("logo", "нет");
  });
  EXPECT_EQ(Text(result), "Логотип: нет\n");
}

class NativeMediaTest : public EngineTest {};

TEST_P(NativeMediaTest, TheDocumentsPicturesTogetherStayUnderItsLimit) {
  for (int i = 0; i < 3; ++i) WriteFile(fDir / fmt::format("p{}.png", i), Png(20 + i, 20));
  auto ds = std::make_unique<TMemDataSet>();
  ds->AddColumn("MAP", TFieldType::ftString);
  // The same picture again counts once.
  for (const char* f : {"p0.png", "p0.png", "p1.png", "p2.png"}) ds->AppendRow({Variant(f)});
  TMemDataSet* rows = ds.get();
  const uint64_t one = Png(21, 20).size();
  TDocMill mill;
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Table({{{"#(R(N).Map)"}, "data1"}})));
  mill.SetResultDocFileName((fDir / "unused.docx").string());
  mill.SetPictureOptions({.Folder = fDir.Path().string(), .MaxPictureBytes = one, .MaxDocumentBytes = 2 * one + 10});
  std::string message;
  try {
    BuildAndQuit(mill, [&](TDocMill& m) {
      m.Bands("R")->AssignDataSet(&rows);
      m.Bands("R")->SetPictureField("Map", "MAP");
    });
  } catch (const Exception& e) { message = e.Message(); }
  // p2.png is larger than one picture may be; before it, p0 and p1 fit the document's limit.
  EXPECT_EQ(message.find("Секция \"R\", запись 4, поле \"MAP\": рисунок \"p2.png\" занимает"), 0u) << message;
  EXPECT_NE(message.find("на один рисунок"), std::string::npos) << message;
  mill.SetPictureOptions({.Folder = fDir.Path().string(), .MaxDocumentBytes = 2 * one});
  message.clear();
  try {
    BuildAndQuit(mill, [&](TDocMill& m) {
      m.Bands("R")->AssignDataSet(&rows);
      m.Bands("R")->SetPictureField("Map", "MAP");
    });
  } catch (const Exception& e) { message = e.Message(); }
  EXPECT_EQ(message.find("Секция \"R\", запись 4, поле \"MAP\": рисунки документа заняли бы"), 0u) << message;
  EXPECT_NE(message.find("на документ"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Hosts, MediaTest, ::testing::Values(THost::Model, THost::Native), HostName);
INSTANTIATE_TEST_SUITE_P(Hosts, NativeMediaTest, ::testing::Values(THost::Native), HostName);

}  // namespace
}  // namespace docmill::testing
