#include "formatting/smart_formatting_types.h"
