// Placeholder until the native host lands: every call says the host is not available.
#include "docmill/dochost/native.h"

namespace docmill::dochost {

std::shared_ptr<automation::IApplication> CreateNativeApplication() {
  throw automation::EAutomationError("The native document host is not built yet");
}

}  // namespace docmill::dochost
