// The issue file shown before a login, with its escapes.
#pragma once

// Prints "\r\n", then issue_file (when it can be opened) to standard output: a line
// feed as line feed and carriage return; "\" or "%" and a letter as the system, node,
// release, version, machine (s n r v m), domain (D o), date (d), time (t), host (h) or
// tty_name (l; nothing when null); any other character after them as itself.
void print_login_issue(const char* issue_file, const char* tty_name);
