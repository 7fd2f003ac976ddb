// The process scan: one record per process under /proc, and the processes of a name.
#pragma once

#include <sys/types.h>

struct process_record {
    int pid;
    char user[9];        // owner's name (at most 8 characters) or numeric uid
    char state[4];       // state letter, 'W' when nothing is resident, '<' or 'N' by nice
    long rss;            // resident size in KiB
    int ppid;
    unsigned pcpu;       // not set by the scan (top fills it)
    unsigned long stime; // clock ticks
    unsigned long utime;
    char* cmd;           // the command line, control bytes as blanks; null when not
                         // asked for or empty; the caller frees it
    char short_cmd[16];  // the name from the stat file, at most 15 characters
};

// The next process of the current pass, or null after the last one (the pass is then
// over, and the next call starts a new one). With want_cmdline the command line is read
// too. The record is the scan's own and is overwritten by the next call.
process_record* procps_scan(int want_cmdline);

// A heap array of the ids of the processes whose name equals the first 15 characters of
// `name`, ended by 0; with none it holds the single value -1. The caller frees it.
long* find_pid_by_name(const char* name);
