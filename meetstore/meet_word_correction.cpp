#include "meetstore/meet_word_correction.h"
