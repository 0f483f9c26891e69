#pragma once

#include "platform/synthetic_keys.h"

#include <memory>

// Keys posted through XTest in the current layout (xkbcommon), with a spare
// key code mapped for a moment to characters the layout lacks.
std::unique_ptr<SyntheticKeys> makeXTestSyntheticKeys();
