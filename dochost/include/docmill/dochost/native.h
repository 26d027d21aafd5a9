// The native document host: an automation application over .docx packages, needing no
// office suite. CreateOleObject("Word.Application") gives one unless a test registered
// another factory.
#pragma once

#include <memory>
#include <string>

#include "docmill/dochost/automation.h"

namespace docmill::dochost {

// What the program decides for the host, read once from its own settings; the host itself
// reads no environment.
struct TNativeHostOptions {
  // The program that shows a finished document when the application is made visible:
  // empty for the desktop's handler (xdg-open), "none" for nothing.
  std::string Viewer;
  // Seconds LibreOffice may take to convert a document before it is stopped; 0 leaves it to
  // the host: 180 for a .doc, more for a PDF the longer the document.
  int ConversionTimeLimit = 0;
  // Whether documents write a band's records in one go (IDocument::BandFill); without it the
  // engine makes one call at a time, as with a host that does not offer it. The document is
  // the same either way.
  bool BandFill = true;
  // Whether a save waits until the document is on disk. Either way the document takes its
  // name only once it is whole; false leaves the flush to the system, for a program that
  // writes many documents and checks them itself (docmill merge, through its manifest).
  bool FlushSaves = true;
};

std::shared_ptr<automation::IApplication> CreateNativeApplication(const TNativeHostOptions& options = {});

// Registers the native host as "Word.Application" with these options, replacing any
// factory registered before.
void RegisterNativeHost(const TNativeHostOptions& options);

}  // namespace docmill::dochost
