// Sizes as short human-readable text ("1.5k", "2.0M").
#pragma once

// size * block_size, divided by display_unit (rounded) when that is not 0, else scaled
// by 1024 with one decimal and a unit letter k, M, G or T. The text lives in one static
// buffer overwritten on each call.
const char* make_human_readable_str(unsigned long long size, unsigned block_size,
                                    unsigned display_unit);
