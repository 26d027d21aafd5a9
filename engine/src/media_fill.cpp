/*
 * Turns one value into one edit of the document: an erased placeholder, a hyperlink or a picture.
 * WriteAtMatch serves a single text match and FillNextPicture a single placeholder picture, so
 * callers loop over each. A missing media object is an error at a text match that has a value, but
 * merely ends the search for pictures.
 */
#include "media_fill.h"

#include <fmt/format.h>

#include "docmill/rtl/sysutils.h"

namespace docmill::detail {

namespace {

automation::IMedia& Need(automation::IMedia* media, const std::string& placeholder) {
  if (!media)
    throw Exception(
        fmt::format("Рисунок или ссылку \"{}\" некуда вставить: текстовый процессор не вставляет рисунков "
                    "и ссылок",
                    placeholder));
  return *media;
}

TPictureSource& Pictures(TPictureSource* pictures) {
  if (!pictures) throw Exception("Рисунки читаются только во время построения отчёта");
  return *pictures;
}

}  // namespace

void WriteAtMatch(TPictureSource* pictures, automation::IMedia* media,
                  const std::function<void(const std::string&)>& setText, const TMediaBinding& binding,
                  const TMediaValue& value, const std::string& placeholder, const std::string& where) {
  // Handled before Need, so an empty value clears its placeholder even where the host has no media
  // support.
  if (value.Empty) {
    setText("");
    return;
  }
  automation::IMedia& m = Need(media, placeholder);
  if (binding.Kind == TMediaKind::Link) {
    // Checked before inserting, so a refused address leaves the placeholder as it was.
    if (!IsAllowedUrl(value.Value))
      throw Exception(fmt::format("{}: ссылка \"{}\" не принимается: допустимы только адреса http, https и mailto",
                                  where, value.Value));
    m.InsertHyperlink(value.Value, value.LinkText);
    return;
  }
  m.InsertPicture(*Pictures(pictures).Load(value.Value, binding, where));
}

bool FillNextPicture(TPictureSource* pictures, automation::IMedia* media, const TMediaBinding& binding,
                     const TMediaValue& value, const std::string& placeholder, const std::string& where, int32_t from) {
  // A successful FindPicture sets the picture that RemovePicture or ReplacePicture then acts on,
  // so nothing may search in between.
  if (binding.Kind != TMediaKind::Picture || !media || !media->FindPicture(placeholder, from)) return false;
  if (value.Empty) media->RemovePicture();
  else media->ReplacePicture(*Pictures(pictures).Load(value.Value, binding, where));
  return true;
}

}  // namespace docmill::detail
