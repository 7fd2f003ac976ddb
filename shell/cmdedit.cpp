// The interactive shell's line editor: it puts the terminal in a raw mode, shows the
// expanded prompt, edits the line in place (also across wrapped rows), browses a short
// history, completes commands and file names with Tab and follows window-size changes.
#include "shell/cmdedit.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "common/escape.h"
#include "common/handle.h"
#include "common/xfuncs.h"
#include "shell/cmdedit_parts.h"

constinit const char* cmdedit_path_lookup = nullptr;
constinit cmdedit_name_source cmdedit_builtin_names = nullptr;

namespace {

enum : unsigned {
    FLAG_EXIT_HANDLER = 1, // atexit registered, identity looked up
    FLAG_WINCH_HANDLER = 2,
    FLAG_EDIT_MODE = 4,
};
constinit unsigned edit_flags = 0;

constinit char* edit_buffer = nullptr;
constinit int edit_len = 0;
constinit int edit_cursor = 0;
constinit int cursor_col = 0;
constinit int cursor_row = 0;
constinit int term_width = 80;

constinit char* prompt_text = nullptr;
constinit int prompt_length = 0;
constinit int prompt_width = 0; // columns of its last row
constinit int prompt_tail = 0;  // where that row begins: a redraw shows only it
constinit bool prompt_shown = false;

// Slots 0..count-1 hold the lines, oldest first; slot count parks the line being typed
// while the user browses.
constinit char* history[cmdedit_history_max + 1] = {};
constinit int history_count = 0;
constinit int history_current = 0;
constinit int prompt_line_number = 1;

constinit struct termios saved_termios = {};
constinit struct termios edit_termios = {};
constinit struct sigaction previous_winch = {};
// The width the window-change handler read; 0 when no change came since the last look.
volatile sig_atomic_t winch_width = 0;

constinit bool identity_known = false;
constinit uid_t effective_uid = 0;
constinit uid_t real_uid = 0;
constinit gid_t real_gid = 0;
constinit char* user_name = nullptr;
constinit char* home_dir = nullptr;
constinit char* host_name = nullptr;

constinit char** completion_matches = nullptr;
constinit int match_count = 0;
constinit bool last_was_tab = false;
constinit bool line_full_rung = false;

// A growing byte string on the heap; freed by its owner.
struct text_buffer {
    char* data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    void add(const char* s, size_t n)
    {
        if (len + n + 1 > cap) {
            cap = (len + n + 1) * 2;
            data = static_cast<char*>(xrealloc(data, cap));
        }
        memcpy(data + len, s, n);
        len += n;
        data[len] = '\0';
    }
    void add(const char* s) { add(s, strlen(s)); }
    void add(char c) { add(&c, 1); }
    char* take()
    {
        if (!data)
            add("", 0);
        char* s = data;
        data = nullptr;
        len = cap = 0;
        return s;
    }
    ~text_buffer() { free(data); }
};

void lookup_identity()
{
    if (identity_known)
        return;
    identity_known = true;
    effective_uid = geteuid();
    real_uid = getuid();
    real_gid = getgid();
    const struct passwd* pw = getpwuid(effective_uid);
    user_name = zx_xstrdup(pw && pw->pw_name ? pw->pw_name : "");
    home_dir = zx_xstrdup(pw && pw->pw_dir ? pw->pw_dir : "");
}

// Only records the new width (a TIOCGWINSZ ioctl is safe in a handler); the key loop
// redraws the line when its read returns, never the handler in the middle of an edit.
void on_window_change(int)
{
    int saved_errno = errno;
    winch_width = get_terminal_width_height(0, nullptr, nullptr);
    errno = saved_errno;
}

// ---------------------------------------------------------------- terminal output

void ring_bell()
{
    putchar(7);
}

// Prints the line's character at the cursor (a blank past the end) and advances. At the
// right margin the next character and a backspace put the terminal's cursor on the next
// row, so the column kept here is always the terminal's.
// The cell shown for position i of the line: a blank past its end, and "?" for a
// control byte (a recalled history line may hold one), which would otherwise move the
// terminal's cursor or start an escape sequence.
int cell_at(int i)
{
    if (i >= edit_len)
        return ' ';
    unsigned char c = static_cast<unsigned char>(edit_buffer[i]);
    return c < 32 || c == 127 ? '?' : c;
}

void echo_char_at_cursor()
{
    putchar(cell_at(edit_cursor));
    if (++cursor_col >= term_width) {
        ++cursor_row;
        cursor_col = 0;
        putchar(cell_at(edit_cursor + 1));
        putchar('\b');
    }
    ++edit_cursor;
}

void cursor_back(int n)
{
    if (n > edit_cursor)
        n = edit_cursor;
    if (n <= 0)
        return;
    edit_cursor -= n;
    if (n <= cursor_col) {
        cursor_col -= n;
        if (n <= 3) {
            while (n--)
                putchar('\b');
        } else {
            printf("\033[%dD", n);
        }
        return;
    }
    if (cursor_col) {
        putchar('\r');
        n -= cursor_col;
    }
    // From column 0, n cells back lie on the rows above: ceil(n / width) of them.
    int rows = (n + term_width - 1) / term_width;
    printf("\033[%dA", rows);
    cursor_row -= rows;
    cursor_col = rows * term_width - n;
    if (cursor_col)
        printf("\033[%dC", cursor_col);
}

void cursor_forward()
{
    if (edit_cursor < edit_len)
        echo_char_at_cursor();
}

void cursor_to_end()
{
    while (edit_cursor < edit_len)
        echo_char_at_cursor();
}

void show_prompt()
{
    // The rows of a prompt with newlines stay above; a redraw shows the last one.
    int from = prompt_shown ? prompt_tail : 0;
    fwrite(prompt_text + from, 1, prompt_length - from, stdout);
    prompt_shown = true;
    cursor_row = prompt_width / term_width;
    cursor_col = prompt_width % term_width;
    // A prompt that fills its last row leaves the terminal at the margin: step over.
    if (prompt_width && !cursor_col)
        fputs(" \b", stdout);
    edit_cursor = 0;
}

// Removes count characters at the cursor and reprints what follows, blanking the cells
// the line no longer covers; the cursor stays where it was.
void delete_at_cursor(int count)
{
    if (count > edit_len - edit_cursor)
        count = edit_len - edit_cursor;
    if (count <= 0)
        return;
    int at = edit_cursor;
    memmove(edit_buffer + at, edit_buffer + at + count, edit_len - at - count + 1);
    edit_len -= count;
    cursor_to_end();
    for (int i = 0; i < count; ++i)
        echo_char_at_cursor();
    cursor_back(edit_cursor - at);
}

void delete_before_cursor()
{
    if (edit_cursor > 0) {
        cursor_back(1);
        delete_at_cursor(1);
    }
}

// Goes up `rows` rows, shows the prompt and the line again, erases the rest of the
// screen and puts the cursor `back` characters before the end.
void redraw_line(int rows, int back)
{
    if (rows > 0)
        printf("\033[%dA", rows);
    putchar('\r');
    show_prompt();
    cursor_to_end();
    fputs("\033[J", stdout);
    cursor_back(back);
}

void finish_line()
{
    cursor_to_end();
    if (cursor_col)
        putchar('\n');
}

void insert_char(char c)
{
    if (edit_len >= cmdedit_max_line) {
        // The byte is dropped; the bell says so once per line, not once per byte of
        // a long paste.
        if (!line_full_rung)
            ring_bell();
        line_full_rung = true;
        return;
    }
    int at = edit_cursor;
    memmove(edit_buffer + at + 1, edit_buffer + at, edit_len - at + 1);
    edit_buffer[at] = c;
    ++edit_len;
    cursor_to_end();
    cursor_back(edit_len - (at + 1));
}

// The width recorded by the handler applies from here: the line is drawn again at it.
void follow_window_change()
{
    int width = winch_width;
    if (!width)
        return;
    winch_width = 0;
    if (width == term_width)
        return;
    term_width = width;
    int row = (edit_cursor + prompt_width) / term_width;
    redraw_line(row > cursor_row ? row : cursor_row, edit_len - edit_cursor);
}

// ---------------------------------------------------------------- history

void add_to_history(const char* line)
{
    free(history[history_count]);
    history[history_count] = nullptr;
    int slot = history_count;
    if (history_count >= cmdedit_history_max) {
        free(history[0]);
        memmove(history, history + 1, (cmdedit_history_max - 1) * sizeof history[0]);
        slot = cmdedit_history_max - 1;
    }
    history[slot] = zx_xstrdup(line);
    history_count = history_current = slot + 1;
    ++prompt_line_number;
}

void history_step(int step)
{
    if (step < 0 ? history_current == 0 : history_current >= history_count) {
        ring_bell();
        return;
    }
    if (edit_len > 0 || !history[history_current]) {
        free(history[history_current]);
        history[history_current] = zx_xstrdup(edit_buffer);
    }
    history_current += step;
    const char* text = history[history_current] ? history[history_current] : "";
    size_t n = strlen(text);
    if (n > static_cast<size_t>(cmdedit_max_line))
        n = cmdedit_max_line;
    memcpy(edit_buffer, text, n);
    edit_buffer[n] = '\0';
    edit_len = static_cast<int>(n);
    redraw_line(cursor_row, 0);
}

// ---------------------------------------------------------------- completion

// Characters the shell would take specially in a completed name.
bool needs_backslash(char c)
{
    return c && strchr(" `\"#$%^&*()=+{}[]:;'|\\<>", c);
}

void add_quoted(text_buffer& out, const char* s)
{
    for (; *s; ++s) {
        if (needs_backslash(*s))
            out.add('\\');
        out.add(*s);
    }
}

void free_matches()
{
    for (int i = 0; i < match_count; ++i)
        free(completion_matches[i]);
    free(completion_matches);
    completion_matches = nullptr;
    match_count = 0;
}

void add_match(char* candidate)
{
    if (strcmp(candidate, "./") == 0)
        candidate[1] = '\0';
    else if (strcmp(candidate, "../") == 0)
        candidate[2] = '\0';
    if ((match_count & 31) == 0)
        completion_matches = static_cast<char**>(
            xrealloc(completion_matches, (match_count + 32) * sizeof(char*)));
    completion_matches[match_count++] = candidate;
}

bool executable_for_user(const struct stat& st)
{
    if (effective_uid == 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return true;
    if (st.st_uid == real_uid && (st.st_mode & S_IXUSR))
        return true;
    if (st.st_gid == real_gid && (st.st_mode & S_IXGRP))
        return true;
    return st.st_mode & S_IXOTH;
}

// One directory's entries that begin with prefix; shown_dir is the directory part
// the candidates carry ("" for bare names).
void collect_from_directory(int kind, const char* dir, const char* shown_dir, const char* prefix)
{
    zx::unique_dir d(opendir(dir));
    if (!d)
        return;
    size_t prefix_len = strlen(prefix);
    bool root = strcmp(dir, "/") == 0;
    while (struct dirent* entry = readdir(d.get())) {
        const char* name = entry->d_name;
        if (name[0] == '.' && prefix_len == 0) {
            if (!(root && strcmp(name, ".") == 0))
                continue;
            // "/" itself is offered beside the entries of "/".
            add_match(zx_xstrdup("/"));
            continue;
        }
        if (strncmp(name, prefix, prefix_len) != 0)
            continue;
        text_buffer path;
        path.add(dir);
        if (path.len && path.data[path.len - 1] != '/')
            path.add('/');
        path.add(name);
        struct stat st;
        if (stat(path.data, &st) != 0)
            continue;
        const char* suffix = "";
        if (S_ISDIR(st.st_mode))
            suffix = "/";
        else if (kind == CMDEDIT_DIRECTORY)
            continue;
        else if (kind == CMDEDIT_FILE || executable_for_user(st))
            suffix = " ";
        text_buffer candidate;
        add_quoted(candidate, shown_dir);
        add_quoted(candidate, name);
        candidate.add(suffix);
        add_match(candidate.take());
    }
}

void collect_builtins(const char* prefix)
{
    if (!cmdedit_builtin_names)
        return;
    size_t prefix_len = strlen(prefix);
    for (int i = 0;; ++i) {
        const char* name = cmdedit_builtin_names(i);
        if (!name)
            break;
        if (strncmp(name, prefix, prefix_len) != 0)
            continue;
        text_buffer candidate;
        add_quoted(candidate, name);
        candidate.add(' ');
        add_match(candidate.take());
    }
}

int compare_strings(const void* a, const void* b)
{
    return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// Prints the candidates in columns filled top to bottom, then shows the line again.
void list_matches()
{
    int saved_cursor = edit_cursor;
    finish_line();
    int longest = 0;
    for (int i = 0; i < match_count; ++i) {
        int n = static_cast<int>(strlen(completion_matches[i]));
        if (n > longest)
            longest = n;
    }
    int width = longest + 2;
    int cols = term_width / width;
    if (cols < 2)
        cols = 1;
    int rows = (match_count + cols - 1) / cols;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            int i = c * rows + r;
            if (i >= match_count)
                break;
            if (c + 1 < cols && i + rows < match_count)
                printf("%*s", -width, completion_matches[i]);
            else
                printf("%s\n", completion_matches[i]);
        }
    }
    redraw_line(0, edit_len - saved_cursor);
}

void complete()
{
    if (last_was_tab && match_count > 0) {
        list_matches();
        return;
    }
    last_was_tab = true;
    cmdedit_word_info info = cmdedit_analyse(edit_buffer, edit_cursor);
    int count = cmdedit_collect_matches(info.kind, info.word);
    free(info.word);
    if (count == 0) {
        ring_bell();
        return;
    }
    text_buffer taken;
    if (count > 1) {
        ring_bell();
        const char* first = completion_matches[0];
        const char* last = completion_matches[count - 1];
        size_t n = 0;
        while (first[n] && first[n] == last[n])
            ++n;
        // Never end the inserted text on the backslash of a pair.
        size_t slashes = 0;
        while (slashes < n && first[n - 1 - slashes] == '\\')
            ++slashes;
        if (slashes & 1)
            --n;
        if (n == 0)
            return;
        taken.add(first, n);
    } else {
        taken.add(completion_matches[0]);
        last_was_tab = false;
    }
    int start = info.start;
    int tail = edit_len - edit_cursor;
    int new_len = start + static_cast<int>(taken.len) + tail;
    if (new_len > cmdedit_max_line) {
        ring_bell();
        return;
    }
    memmove(edit_buffer + start + taken.len, edit_buffer + edit_cursor, tail + 1);
    memcpy(edit_buffer + start, taken.data, taken.len);
    edit_len = new_len;
    redraw_line(cursor_row, tail);
}

// ---------------------------------------------------------------- the key loop

enum loop_result { GOT_LINE, GOT_INTERRUPT, GOT_END };

// One byte from the terminal, or -1 with errno 0 at end of input, -1 with the
// read's errno on an error.
int read_key()
{
    unsigned char c;
    ssize_t n = safe_read(0, &c, 1);
    if (n == 1)
        return c;
    if (n == 0)
        errno = 0;
    return -1;
}

// After ESC: the key named by the sequence, 0 for one this editor does not know,
// -1 at end of input.
int read_escape_sequence()
{
    int k = read_key();
    if (k < 0)
        return -1;
    bool csi = k == '[';
    if (k == '[' || k == 'O') {
        k = read_key();
        if (k < 0)
            return -1;
    }
    if (k >= '1' && k <= '9') {
        int t = read_key();
        if (t < 0)
            return -1;
        if (t != '~') {
            // Skip the rest of an unknown control sequence (ESC [ 1 ; 5 C and the
            // like) up to its final byte, so that none of it lands in the line.
            while (csi && t >= 0x20 && t <= 0x3f)
                if ((t = read_key()) < 0)
                    return -1;
            return 0;
        }
    }
    return k;
}

loop_result key_loop()
{
    for (;;) {
        follow_window_change();
        fflush(stdout);
        int c = read_key();
        if (c < 0)
            return GOT_END;
        follow_window_change();
        if (c != '\t')
            last_was_tab = false;
        switch (c) {
        case 1: // ^A
            cursor_back(edit_cursor);
            break;
        case 2: // ^B
            cursor_back(1);
            break;
        case 3: // ^C
            finish_line();
            edit_len = 0;
            edit_buffer[0] = '\0';
            return GOT_INTERRUPT;
        case 4: // ^D
            if (edit_len == 0) {
                errno = 0;
                return GOT_END;
            }
            delete_at_cursor(1);
            break;
        case 5: // ^E
            cursor_to_end();
            break;
        case 6: // ^F
            cursor_forward();
            break;
        case 8: // ^H
        case 127:
            delete_before_cursor();
            break;
        case '\t':
            complete();
            break;
        case '\n':
        case '\r':
            finish_line();
            return GOT_LINE;
        case 11: // ^K
            edit_len = edit_cursor;
            edit_buffer[edit_len] = '\0';
            fputs("\033[J", stdout);
            break;
        case 12: // ^L
            fputs("\033[H", stdout);
            redraw_line(0, edit_len - edit_cursor);
            break;
        case 14: // ^N
            history_step(1);
            break;
        case 16: // ^P
            history_step(-1);
            break;
        case 21: // ^U
            if (edit_cursor > 0) {
                memmove(edit_buffer, edit_buffer + edit_cursor, edit_len - edit_cursor + 1);
                edit_len -= edit_cursor;
                redraw_line(cursor_row, edit_len);
            }
            break;
        case 23: { // ^W
            int start = edit_cursor;
            while (start > 0 && isspace(static_cast<unsigned char>(edit_buffer[start - 1])))
                --start;
            while (start > 0 && !isspace(static_cast<unsigned char>(edit_buffer[start - 1])))
                --start;
            int count = edit_cursor - start;
            cursor_back(count);
            delete_at_cursor(count);
            break;
        }
        case 27: {
            int k = read_escape_sequence();
            if (k < 0)
                return GOT_END;
            switch (k) {
            case '\t':
                complete();
                break;
            case '1':
            case 'H':
                cursor_back(edit_cursor);
                break;
            case '3':
                delete_at_cursor(1);
                break;
            case '4':
            case 'F':
                cursor_to_end();
                break;
            case 'A':
                history_step(-1);
                break;
            case 'B':
                history_step(1);
                break;
            case 'C':
                cursor_forward();
                break;
            case 'D':
                cursor_back(1);
                break;
            default:
                ring_bell();
                break;
            }
            break;
        }
        default:
            if (c >= 32 && c != 127 && c != 155)
                insert_char(static_cast<char>(c));
            break;
        }
    }
}

// Descriptor 0 is no terminal: the prompt, then one line as it comes, byte by byte so
// that nothing after the line is taken from a command that reads the rest.
int read_plain_line(char* buffer)
{
    fwrite(prompt_text, 1, prompt_length, stdout);
    fflush(stdout);
    int len = 0;
    for (;;) {
        int c = read_key();
        if (c < 0) {
            if (len == 0)
                return -1;
            break; // a last line without its newline
        }
        if (c == '\n')
            break;
        buffer[len++] = static_cast<char>(c);
        if (len == cmdedit_max_line) {
            // A longer line comes in pieces; only the last one ends with the newline.
            buffer[len] = '\0';
            return len;
        }
    }
    buffer[len] = '\0';
    if (len > 0)
        add_to_history(buffer);
    buffer[len++] = '\n';
    buffer[len] = '\0';
    return len;
}

// The history file named to load_history: a process that ends inside a read (the idle
// time-out, a fatal error) saves its history there, as a normal exit would.
constinit char* history_path = nullptr;

void restore_at_exit()
{
    bool in_read = edit_flags & FLAG_EDIT_MODE;
    cmdedit_restore_terminal();
    if (in_read && history_path)
        save_history(history_path);
}

} // namespace

void cmdedit_restore_terminal()
{
    if (edit_flags & FLAG_EDIT_MODE) {
        tcsetattr(0, TCSANOW, &saved_termios);
        edit_flags &= ~FLAG_EDIT_MODE;
    }
    fflush(stdout);
}

int cmdedit_read_input(const char* prompt, char buffer[cmdedit_buffer_size])
{
    edit_buffer = buffer;
    edit_len = edit_cursor = cursor_row = 0;
    buffer[0] = '\0';
    // Each call starts at the newest line, whatever the last one browsed.
    free(history[history_count]);
    history[history_count] = nullptr;
    history_current = history_count;
    lookup_identity();
    prompt_text = cmdedit_expand_prompt(prompt ? prompt : "", &prompt_length, &prompt_width);
    const void* newline = memrchr(prompt_text, '\n', prompt_length);
    prompt_tail = newline ? static_cast<const char*>(newline) - prompt_text + 1 : 0;
    prompt_shown = false;

    if (tcgetattr(0, &saved_termios) != 0) {
        int result = read_plain_line(buffer);
        int saved_errno = errno;
        free(prompt_text);
        prompt_text = nullptr;
        errno = saved_errno;
        return result;
    }
    edit_termios = saved_termios;
    edit_termios.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG);
    edit_termios.c_cc[VMIN] = 1;
    edit_termios.c_cc[VTIME] = 0;
    edit_termios.c_cc[VINTR] = _POSIX_VDISABLE;
    tcsetattr(0, TCSANOW, &edit_termios);
    edit_flags |= FLAG_EDIT_MODE;
    if (!(edit_flags & FLAG_WINCH_HANDLER)) {
        term_width = get_terminal_width_height(0, nullptr, nullptr);
        winch_width = 0;
        struct sigaction sa = {};
        sa.sa_handler = on_window_change;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGWINCH, &sa, &previous_winch);
        edit_flags |= FLAG_WINCH_HANDLER;
    }
    if (!(edit_flags & FLAG_EXIT_HANDLER)) {
        atexit(restore_at_exit);
        edit_flags |= FLAG_EXIT_HANDLER;
    }
    last_was_tab = false;
    line_full_rung = false;
    show_prompt();

    loop_result how = key_loop();
    int saved_errno = errno;

    tcsetattr(0, TCSANOW, &saved_termios);
    edit_flags &= ~FLAG_EDIT_MODE;
    int result = how == GOT_END ? -1 : edit_len;
    if (how == GOT_LINE && edit_len > 0)
        add_to_history(buffer);
    if (how == GOT_LINE) {
        buffer[edit_len] = '\n';
        buffer[edit_len + 1] = '\0';
        result = edit_len + 1;
    }
    free(prompt_text);
    prompt_text = nullptr;
    if (edit_flags & FLAG_WINCH_HANDLER) {
        sigaction(SIGWINCH, &previous_winch, nullptr);
        edit_flags &= ~FLAG_WINCH_HANDLER;
    }
    cmdedit_restore_terminal();
    errno = saved_errno;
    return result;
}

// ---------------------------------------------------------------- prompt expansion

char* cmdedit_expand_prompt(const char* p, int* length, int* width)
{
    lookup_identity();
    text_buffer out;
    char* cwd = nullptr;
    bool hidden = false;  // inside \[ ... \]
    size_t hidden_bytes = 0;
    size_t row_start = 0;
    auto cwd_text = [&]() -> const char* {
        if (!cwd)
            cwd = getcwd(nullptr, 0);
        return cwd ? cwd : "(unknown)";
    };
    while (*p) {
        size_t before = out.len;
        char c = *p++;
        if (c != '\\') {
            out.add(c);
        } else if (*p) {
            const char* q = p;
            int byte = zx_process_escape_sequence(&q);
            if (q != p) {
                out.add(static_cast<char>(byte));
                p = q;
            } else {
                c = *p++;
                switch (c) {
                case '!': {
                    char number[16];
                    snprintf(number, sizeof number, "%d", prompt_line_number);
                    out.add(number);
                    break;
                }
                case '$':
                    out.add(effective_uid == 0 ? '#' : '$');
                    break;
                case 'e':
                case 'E':
                    out.add('\033');
                    break;
                case 'u':
                    out.add(user_name);
                    break;
                case 'h': {
                    if (!host_name) {
                        char name[256];
                        if (gethostname(name, sizeof name) != 0)
                            strcpy(name, "?");
                        name[sizeof name - 1] = '\0';
                        host_name = zx_xstrndup(name, strcspn(name, "."));
                    }
                    out.add(host_name);
                    break;
                }
                case 'w': {
                    const char* dir = cwd_text();
                    size_t home_len = strlen(home_dir);
                    if (home_len && strncmp(dir, home_dir, home_len) == 0 &&
                        (dir[home_len] == '/' || dir[home_len] == '\0') &&
                        strlen(dir + home_len) < 4096) {
                        out.add('~');
                        out.add(dir + home_len);
                    } else {
                        out.add(dir);
                    }
                    break;
                }
                case 'W': {
                    const char* dir = cwd_text();
                    const char* slash = strrchr(dir, '/');
                    out.add(slash && slash != dir ? slash + 1 : dir);
                    break;
                }
                case 'X':
                case 'x': {
                    unsigned value = 0;
                    int digits = 0;
                    while (digits < 3 && isxdigit(static_cast<unsigned char>(*p))) {
                        unsigned d = isdigit(static_cast<unsigned char>(*p))
                                         ? *p - '0'
                                         : (tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
                        if (value * 16 + d >= 256)
                            break;
                        value = value * 16 + d;
                        ++digits;
                        ++p;
                    }
                    out.add(digits && value ? static_cast<char>(value) : '?');
                    break;
                }
                case '[':
                    if (hidden)
                        out.add('[');
                    hidden = true;
                    break;
                case ']':
                    if (!hidden)
                        out.add(']');
                    hidden = false;
                    break;
                default:
                    out.add(c);
                    break;
                }
            }
        } else {
            break; // a backslash at the very end
        }
        if (hidden) {
            hidden_bytes += out.len - before;
        } else if (out.len > before) {
            // Only the last row counts: the cursor starts there.
            if (const void* nl = memrchr(out.data + before, '\n', out.len - before)) {
                row_start = static_cast<const char*>(nl) - out.data + 1;
                hidden_bytes = 0;
            }
        }
    }
    free(cwd);
    *length = static_cast<int>(out.len);
    *width = static_cast<int>(out.len - row_start - hidden_bytes);
    return out.take();
}

// ---------------------------------------------------------------- completion analysis

namespace {

struct element {
    char c;
    bool quoted;
    int pos; // where its typed form begins in the line
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

cmdedit_word_info cmdedit_analyse(const char* text, int len)
{
    // 1. Quoting: a backslash quotes the next character and goes; between quotes every
    //    character but "$" is quoted, and the quote characters stay, unquoted.
    element* e = static_cast<element*>(xmalloc((len + 1) * sizeof(element)));
    int n = 0;
    char in_quote = 0;
    for (int i = 0; i < len; ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < len) {
            e[n++] = {text[i + 1], true, i};
            ++i;
            continue;
        }
        if (c == '\\')
            continue;
        if (in_quote) {
            if (c == in_quote) {
                in_quote = 0;
                e[n++] = {c, false, i};
            } else {
                e[n++] = {c, c != '$', i};
            }
            continue;
        }
        if (c == '\'' || c == '"')
            in_quote = c;
        e[n++] = {c, false, i};
    }
    auto plain = [&](int i, char c) { return !e[i].quoted && e[i].c == c; };
    int begin = 0;
    // 2. Command separators, but not the & of >& <& nor the | of >|.
    for (int i = 0; i < n; ++i) {
        if (e[i].quoted || !strchr(";&|", e[i].c))
            continue;
        char prev = i > begin && !e[i - 1].quoted ? e[i - 1].c : 0;
        bool after_redirect = prev == '>' ? e[i].c != ';' : prev == '<' && e[i].c == '&';
        if (!after_redirect)
            begin = i + 1;
    }
    // 3. Back-quotes: a closed pair is removed, an open one starts the text anew.
    for (int i = begin; i < n; ++i) {
        if (!plain(i, '`'))
            continue;
        int j = i + 1;
        while (j < n && !plain(j, '`'))
            ++j;
        if (j == n) {
            begin = i + 1;
            break;
        }
        memmove(e + i, e + j + 1, (n - j - 1) * sizeof(element));
        n -= j + 1 - i;
        --i;
    }
    // 4. Opening parentheses and braces start the text anew; as many closing ones
    //    as were opened do so again. Then leading blanks go.
    int parens = 0, braces = 0;
    for (int i = begin; i < n; ++i) {
        if (plain(i, '(')) {
            ++parens;
            begin = i + 1;
        } else if (plain(i, '{')) {
            ++braces;
            begin = i + 1;
        }
    }
    for (int i = begin; i < n && (parens || braces); ++i) {
        if (parens && plain(i, ')')) {
            --parens;
            begin = i + 1;
        } else if (braces && plain(i, '}')) {
            --braces;
            begin = i + 1;
        }
    }
    while (begin < n && !e[begin].quoted && is_blank(e[begin].c))
        ++begin;
    // 5. The kind: the first word is a command, the arguments of cd directories, any
    //    other argument or a redirection's target a file.
    int kind = CMDEDIT_COMMAND;
    int blank_runs = 0;
    for (int i = begin; i < n; ++i) {
        if (e[i].quoted)
            continue;
        if (e[i].c == '<' || e[i].c == '>') {
            kind = CMDEDIT_FILE;
        } else if (is_blank(e[i].c) && !(i > begin && !e[i - 1].quoted && is_blank(e[i - 1].c))) {
            if (++blank_runs == 1) {
                bool cd = i - begin == 2 && plain(begin, 'c') && plain(begin + 1, 'd');
                if (kind == CMDEDIT_COMMAND)
                    kind = cd ? CMDEDIT_DIRECTORY : CMDEDIT_FILE;
            } else {
                kind = CMDEDIT_FILE;
            }
        }
    }
    // 6. The word follows the last blank, redirection or separator.
    int start = begin;
    for (int i = begin; i < n; ++i)
        if (!e[i].quoted && (is_blank(e[i].c) || strchr("<>|&", e[i].c)))
            start = i + 1;
    cmdedit_word_info info = {kind, start < n ? e[start].pos : len, nullptr};
    int w = start;
    while (w < n && !e[w].quoted && (e[w].c == '\'' || e[w].c == '"'))
        ++w;
    if (w + 1 < n && plain(w, '/') && (e[w + 1].c == '/' || e[w + 1].c == '~'))
        ++w;
    text_buffer word;
    for (; w < n; ++w)
        if (e[w].quoted || (e[w].c != '\'' && e[w].c != '"'))
            word.add(e[w].c);
    info.word = word.take();
    free(e);
    return info;
}

int cmdedit_collect_matches(int kind, const char* word)
{
    lookup_identity();
    free_matches();
    const char* slash = strrchr(word, '/');
    if (slash) {
        char* dir = zx_xstrndup(word, slash - word + 1);
        collect_from_directory(kind, dir, dir, slash + 1);
        free(dir);
    } else if (kind == CMDEDIT_COMMAND) {
        const char* path = cmdedit_path_lookup;
        if (!path || !*path || strcmp(path, ":") == 0) {
            collect_from_directory(kind, ".", "", word);
        } else {
            for (const char* p = path; *p;) {
                size_t n = strcspn(p, ":");
                char* dir = n ? zx_xstrndup(p, n) : zx_xstrdup(".");
                collect_from_directory(kind, dir, "", word);
                free(dir);
                p += n;
                if (*p == ':')
                    ++p;
            }
        }
        collect_builtins(word);
    } else {
        collect_from_directory(kind, ".", "", word);
    }
    // Sorted first, the duplicates (a command in two PATH directories, a builtin that is
    // also a file) are neighbours: one pass drops them, however many candidates.
    if (match_count > 1) {
        qsort(completion_matches, match_count, sizeof(char*), compare_strings);
        int kept = 1;
        for (int i = 1; i < match_count; ++i) {
            if (strcmp(completion_matches[i], completion_matches[kept - 1]) == 0)
                free(completion_matches[i]);
            else
                completion_matches[kept++] = completion_matches[i];
        }
        match_count = kept;
    }
    return match_count;
}

const char* cmdedit_match(int index)
{
    return index >= 0 && index < match_count ? completion_matches[index] : nullptr;
}

// ---------------------------------------------------------------- the history file

int cmdedit_history_count()
{
    return history_count;
}

const char* cmdedit_history_line(int index)
{
    return index >= 0 && index < history_count ? history[index] : nullptr;
}

void load_history(const char* path)
{
    free(history_path);
    history_path = path ? zx_xstrdup(path) : nullptr;
    for (auto& slot : history) {
        free(slot);
        slot = nullptr;
    }
    history_count = history_current = 0;
    // Only a regular file: a FIFO would hold the start in open or read for ever, and a
    // device such as /dev/zero is a line that never ends.
    zx::unique_fd fd(path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    zx::unique_file file(fdopen(fd.get(), "r"));
    if (!file)
        return;
    (void)fd.release();
    // Lines longer than the editor takes are cut to what it takes, so that a recalled
    // line always fits the caller's buffer with its newline.
    char line[cmdedit_max_line + 1];
    int len = 0;
    bool at_end = false;
    while (!at_end && history_count < cmdedit_history_max) {
        int c = getc(file.get());
        if (c == EOF) {
            at_end = true;
            if (len == 0)
                break;
        } else if (c != '\n') {
            if (len < cmdedit_max_line)
                line[len++] = static_cast<char>(c);
            continue;
        }
        line[len] = '\0';
        if (len > 0 && !is_blank(line[0]) && strlen(line) > 0)
            history[history_count++] = zx_xstrdup(line);
        len = 0;
    }
    history_current = history_count;
}

void save_history(const char* path)
{
    // Emptied only once it is known to be a regular file: writing to a FIFO nobody
    // reads would hold the exit for ever (opening it without a reader fails at once).
    zx::unique_fd fd(path ? open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600) : -1);
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd.get(), 0) != 0)
        return;
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    zx::unique_file file(fdopen(fd.get(), "w"));
    if (!file)
        return;
    (void)fd.release();
    for (int i = 0; i < history_count; ++i) {
        fputs(history[i], file.get());
        putc('\n', file.get());
    }
}
