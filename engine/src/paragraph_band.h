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

}  // namespace docmill::detail
