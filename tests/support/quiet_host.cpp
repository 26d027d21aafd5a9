// Test programs that reach the native document host give it no viewer, as the programs do
// for a run without a window: a result a test shows must not open on the developer's desktop.
// Tests that watch the viewer register one of their own.
#include "docmill/dochost/native.h"

namespace {
const bool kQuietHost = [] {
  docmill::dochost::RegisterNativeHost({.Viewer = "none"});
  return true;
}();
}  // namespace
