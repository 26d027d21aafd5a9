// The tests set their searches up as the engine does (docmill/dochost/find_setup.h).
#pragma once

#include "docmill/dochost/find_setup.h"

namespace docmill::testing {

using automation::SetUpFind;

}  // namespace docmill::testing
