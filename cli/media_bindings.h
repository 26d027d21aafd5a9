// The picture and link shapes of a data file's bindings, beside the text ones:
//   "fields":    {"Map": {"picture": "MAP_FILE", "width": "40mm"}, "Cad": {"link": "URL", "text": "CAD_NUMBER"}}
//   "variables": {"logo": {"picture": "logo.png", "height": "2cm"}, "site": {"link": "https://…", "text": "…"}}
// A band's members name fields; a variable's give the values themselves.
#pragma once

#include <string>

#include "data_file.h"
#include "docmill/engine/doc_mill.h"

namespace docmill::cli {

// Binds a band variable given as an object; `at` is where it stands in the file.
void BindMediaField(TDataBand& band, const std::string& bandName, const std::string& varName, const std::string& at,
                    const TJsonValue& binding);
// Sets a report variable given as an object.
void BindMediaVariable(TDocMill& mill, const std::string& name, const std::string& at, const TJsonValue& binding);

}  // namespace docmill::cli
