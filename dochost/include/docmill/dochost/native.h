// The native document host: an automation application over .docx packages, needing no
// office suite. CreateOleObject("Word.Application") gives one unless a test registered
// another factory.
#pragma once

#include <memory>

#include "docmill/dochost/automation.h"

namespace docmill::dochost {

std::shared_ptr<automation::IApplication> CreateNativeApplication();

}  // namespace docmill::dochost
