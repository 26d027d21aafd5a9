// Paragraph bands: a band bookmark over whole paragraphs outside tables (tables among them
// allowed) repeats all it covers once per record, in record order. Part of the template
// language, so only while it is switched on.
#pragma once

namespace docmill {
class TDataBand;
}

namespace docmill::detail {

// Whether a build with the template language is running (so that AssignDataSet takes a
// bookmark outside tables); a scope per build sets it.
bool ParagraphBandsOn();
class TParagraphBandScope {
 public:
  explicit TParagraphBandScope(bool on);
  ~TParagraphBandScope();
  TParagraphBandScope(const TParagraphBandScope&) = delete;
  TParagraphBandScope& operator=(const TParagraphBandScope&) = delete;

 private:
  bool fEnclosing;
};

// Makes a paragraph band's copies, one per record its conditions keep, in place of its
// bookmark's paragraphs, and leaves the selection before the first copy for the filling;
// false, with nothing done, for a band that is not a paragraph band or when they are off.
bool ExpandParagraphBand(TDataBand& band);

// Whether the band's bookmark covers whole paragraphs outside tables (tables may stand inside
// it), while paragraph bands are on.
bool IsParagraphBand(const TDataBand& band);

// Whether one of the two bands is a paragraph band holding the other, joined to it, in a
// table row inside (master and detail), while paragraph bands are on.
bool HoldsItsJoinedBand(const TDataBand& a, const TDataBand& b);

// A master–detail pair: the paragraph band `band` (or `partner`) copied per record of its key,
// the inner band's row copied into the inner table of the copy its records follow, each
// copy's template row taken out; false, with nothing done, for any other pair.
bool ExpandParagraphPair(TDataBand& band, TDataBand& partner);

}  // namespace docmill::detail
