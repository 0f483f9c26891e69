#include "context/context_config.h"
