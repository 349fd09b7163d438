// Colour records of the style tables: channels plus the device colour the
// graphics surface draws with. Display-free, so the tables exist without a window.
#pragma once

#include <cstdint>

#include "core/config.h"

// Stores the channels and the device colour (high byte of each channel); the
// surface builds its pen and brush from col on first use. Returns 1.
int color_alloc(struct color* c, uint16_t r, uint16_t g, uint16_t b);
