// The generator's state, one for the process.
#include "letter_choice.h"

uint32_t randomState = 1;
