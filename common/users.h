// User and group names from their ids.
#pragma once

// size > 0: the name into buffer and buffer returned; without a name the id in decimal
//           into buffer and null returned (both bounded by size).
// size < 0: the name, or death with "unknown uid N" / "unknown gid N".
// size 0:   the name or null.
char* my_getug(char* buffer, const char* name, long id, int size, char letter);
char* my_getpwuid(char* buffer, long uid, int size);
char* my_getgrgid(char* buffer, long gid, int size);
