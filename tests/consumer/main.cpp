// A program on the installed library, and the README's example of it: builds a report from a
// template with band R (Name, Adress, tadd, tsub) and curDate, then reads the result back and
// prints its text.
#include <cstdio>
#include <string>

#include "docmill/data/db.h"
#include "docmill/dochost/automation.h"
#include "docmill/engine/doc_mill.h"
#include "docmill/rtl/sysutils.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tenants_report TEMPLATE.docx OUT.docx\n", stderr);
    return 2;
  }
  docmill::SetFormatSettings(docmill::TFormatSettings::Russian());
  docmill::TMemDataSet rows;
  rows.AddColumn("P_NAME", docmill::TFieldType::ftString);
  rows.AddColumn("P_ADRESS", docmill::TFieldType::ftString);
  rows.AddColumn("TADD", docmill::TFieldType::ftFloat);
  rows.AddColumn("TSUB", docmill::TFieldType::ftFloat);
  rows.AppendRow({"Иванов Иван Иванович", "ул. Озёрная, 1", 1234.5, 0.0});
  rows.AppendRow({"Петров Пётр Петрович", "ул. Лесная, 7", 71.875, 12.0});
  docmill::TDataSet* Rows = &rows;  // or a TIBQuery, or any TDataSet

  docmill::TComponent owner;
  docmill::TDocMill mill(&owner);
  mill.SetTemplateDocFileName(argv[1]);
  mill.SetResultDocFileName(argv[2]);
  mill.SetShowResult(false);  // save and close; true leaves the result to the viewer
  auto readMaket = [&](docmill::TObject*) {
    mill.SetValue("curDate", docmill::DateToStr(docmill::EncodeDate(2011, 12, 31)));
    if (mill.BandExists("R")) {
      docmill::TDataBand* band = mill.Bands("R");
      band->AssignDataSet(&Rows);  // the address of the variable, read at each use
      band->SetField("Name", "P_NAME", "");
      band->SetField("Adress", "P_ADRESS", "");
      band->SetField("tadd", "TADD", "%10.2f");
      band->SetField("tsub", "TSUB", "%10.2f");
    }
  };
  mill.SetOnReadMaket({nullptr, readMaket});
  try {
    try {
      mill.Build();
    } catch (...) {
      mill.Quit();
      throw;
    }
    mill.Quit();
    auto app = docmill::automation::CreateOleObject("Word.Application");
    auto document = app->Documents().Add(argv[2]);
    std::puts(document->Range()->Text().c_str());
    document->Close();
    app->Quit();
  } catch (const docmill::Exception& e) {
    std::fprintf(stderr, "tenants_report: %s\n", e.what());
    return 1;
  }
  return 0;
}
