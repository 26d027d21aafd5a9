/*
 * Turns a binding written as a JSON object into a picture or link call on a band or on the report.
 * Both entry points first let IsPicture settle the kind and refuse stray members, then read the
 * values through TextMember, so a malformed object throws before anything is set. The texts `what`
 * and `at` are carried along only to word the errors.
 */
#include "media_bindings.h"

#include <fmt/core.h>

#include "texts.h"

namespace docmill::cli {
namespace {

// Translated only when an error is thrown, and handed to TrFormat as an argument, so these braces
// are not taken for placeholders.
const char* const kFieldShapes =
    "{\"picture\": field, \"width\": \"40mm\", \"height\": …} or {\"link\": field, \"text\": field}";
const char* const kVariableShapes =
    "{\"picture\": path or data:…, \"width\": \"40mm\", \"height\": …} or {\"link\": URL, \"text\": text}";

// A text member of a picture or link object; empty when it is missing or null.
std::string TextMember(const TJsonValue& binding, const char* name, const std::string& what, const std::string& at,
                       const char* shapes) {
  const TJsonValue* v = binding.Find(name);
  // Missing, null and "" all reach the caller as an empty text, so it cannot tell them apart.
  if (!v || v->kind == TJsonValue::Kind::Null) return {};
  if (!v->IsString()) throw Exception(TrFormat("{} (\"{}.{}\") is a text: {}", what, at, name, Tr(shapes)));
  return v->text;
}

// Which of "picture" and "link" the object is; anything else is refused.
bool IsPicture(const TJsonValue& binding, const std::string& what, const std::string& at, const char* shapes) {
  const bool picture = binding.Find("picture") != nullptr, link = binding.Find("link") != nullptr;
  // Equal means both or neither: {"width": "40mm"} gives false == false and is refused. Presence
  // alone counts, so {"picture": null} is still a picture.
  if (picture == link) throw Exception(TrFormat("{} (\"{}\") is written as {}", what, at, Tr(shapes)));
  // The kind decides which members may stand beside it: {"link": …, "width": …} is refused at
  // "width".
  for (const TJsonMember& m : binding.members) {
    const bool known = picture ? (m.name == "picture" || m.name == "width" || m.name == "height")
                               : (m.name == "link" || m.name == "text");
    if (!known)
      throw Exception(picture
                          ? TrFormat("{} (\"{}\"): a picture has no member \"{}\"; {}", what, at, m.name, Tr(shapes))
                          : TrFormat("{} (\"{}\"): a link has no member \"{}\"; {}", what, at, m.name, Tr(shapes)));
  }
  return picture;
}

}  // namespace

void BindMediaField(TDataBand& band, const std::string& bandName, const std::string& varName, const std::string& at,
                    const TJsonValue& binding) {
  const std::string what = TrFormat("The field of the variable \"{}\" of the band \"{}\"", varName, bandName);
  if (IsPicture(binding, what, at, kFieldShapes)) {
    const std::string field = TextMember(binding, "picture", what, at, kFieldShapes);
    band.SetPictureField(
        varName, field,
        {TextMember(binding, "width", what, at, kFieldShapes), TextMember(binding, "height", what, at, kFieldShapes)});
  } else {
    band.SetLinkField(varName, TextMember(binding, "link", what, at, kFieldShapes),
                      TextMember(binding, "text", what, at, kFieldShapes));
  }
}

void BindMediaVariable(TDocMill& mill, const std::string& name, const std::string& at, const TJsonValue& binding) {
  const std::string what = TrFormat("The variable \"{}\"", name);
  if (IsPicture(binding, what, at, kVariableShapes)) {
    const std::string value = TextMember(binding, "picture", what, at, kVariableShapes);
    // A null or empty picture sets Null rather than an empty text; the sizes are passed on as
    // written, empty when not given.
    mill.SetPictureValue(name, value.empty() ? Variant::Null() : Variant(value),
                         {TextMember(binding, "width", what, at, kVariableShapes),
                          TextMember(binding, "height", what, at, kVariableShapes)});
  } else {
    mill.SetLinkValue(name, TextMember(binding, "link", what, at, kVariableShapes),
                      TextMember(binding, "text", what, at, kVariableShapes));
  }
}

}  // namespace docmill::cli
