// Backslash escapes as echo, tr, awk and the line editor decode them.
#pragma once

// *cursor points just after a backslash. Decodes one escape (octal up to 3 digits,
// x and up to 2 hex digits, or one of abfnrtv and backslash), advances *cursor past it
// and returns the byte as a signed char widened to int. An unknown character gives a
// backslash and leaves *cursor on the character.
int zx_process_escape_sequence(const char** cursor);
