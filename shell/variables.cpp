// The shell's named state: the variable table with its fixed variables, local-variable
// saves, positional parameters, the option flags and the alias table, with the builtins
// that manage them (set, export, readonly, unset, local, shift, alias, unalias).
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "shell/shell.h"

// Keeps the shell's variables, positional parameters, options and aliases in static tables that
// the builtins here read and change. A variable is a record with one "name=value" text, found by
// hashing the part before the '='; its flags say whether the record and the text may be freed.
// Assignments pass through var_set_text, which settles readonly, ownership and the change
// callback, while locals_restore puts saved texts back directly. var_init must run before the
// first lookup, since it links the fixed variables into the table and computes their keys. Changes
// that free memory are mostly bracketed by hold_interrupts and release_interrupts, so that an
// interrupt cannot leave a table half updated.
static void path_on_change(const char* value) { path_changed(value ? value : ""); }

// These records are static and their texts are literals, so both fixed flags are needed to keep
// them away from free. The key is left zero here and the initial next links are only provisional:
// var_init overwrites both.
constinit var var_histfile{nullptr, VAR_FIXED_RECORD | VAR_FIXED_TEXT | VAR_UNSET, "HISTFILE", nullptr};
constinit var var_ps4{&var_histfile, VAR_FIXED_RECORD | VAR_FIXED_TEXT, "PS4=+ ", nullptr};
constinit var var_ps2{&var_ps4, VAR_FIXED_RECORD | VAR_FIXED_TEXT, "PS2=> ", nullptr};
constinit var var_ps1{&var_ps2, VAR_FIXED_RECORD | VAR_FIXED_TEXT, "PS1=\\w \\$ ", nullptr};
constinit var var_path{&var_ps1, VAR_FIXED_RECORD | VAR_FIXED_TEXT,
                       "PATH=/usr/local/bin:/usr/bin:/sbin:/bin", path_on_change};
constinit var var_ifs{&var_path, VAR_FIXED_RECORD | VAR_FIXED_TEXT, "IFS= \t\n", nullptr};
static var* const fixed_vars[] = {&var_ifs, &var_path, &var_ps1, &var_ps2, &var_ps4, &var_histfile};

constexpr int VAR_BUCKETS = 39;
static constinit var* var_table[VAR_BUCKETS] = {};

constinit char** command_env = nullptr;
constinit int command_env_count = 0;

// Returns s itself when the first character cannot start a name, so callers detect a bad name with
// e == s. It stops at '=' too and so serves both "name" and "name=value". The explicit ASCII
// ranges keep the result independent of the locale.
const char* end_of_name(const char* s)
{
    const char* p = s;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_'))
        return p;
    ++p;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' || (*p >= '0' && *p <= '9'))
        ++p;
    return p;
}

// The test of *s is needed because an empty string also ends at its own start and would otherwise
// pass as a name.
bool is_valid_name(const char* s) { return *s && *end_of_name(s) == '\0'; }

// Stops at '=' so that a bare name and a full text land in the same bucket: "A" and "A=5" both
// give 65 * 16 + 65 = 1105, and 1105 % 39 = 13.
static unsigned var_hash(const char* name)
{
    unsigned h = static_cast<unsigned char>(*name) << 4;
    for (const char* p = name; *p && *p != '='; ++p)
        h += static_cast<unsigned char>(*p);
    return h % VAR_BUCKETS;
}

// A NUL and an '=' both end a name. The loop leaves at the first difference, and the last test
// accepts the pair where one text ends in NUL and the other in '=', as in "A" against "A=1".
static bool name_equal(const char* a, const char* b)
{
    while (*a == *b) {
        if (*a == '\0' || *a == '=')
            return true;
        ++a;
        ++b;
    }
    return (*a == '\0' || *a == '=') && (*b == '\0' || *b == '=');
}

// The bucket chains grow long in scripts with many variables; the key spares most of
// the name comparisons on the way along a chain.
static unsigned name_key(const char* name)
{
    // Unlike the plain sum in var_hash, this depends on the order of the letters, so "xab" and
    // "xba", which share a bucket, get different keys. Unsigned overflow wraps and is harmless.
    unsigned h = 2166136261u;
    for (const char* p = name; *p && *p != '='; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return h;
}

// Returns the address of the link that leads to the record, not the record, so a caller can unlink
// it with *pp = v->next. For an unknown name this is the null link at the end of the chain. Equal
// keys alone prove nothing; name_equal decides.
static var** var_find_keyed(const char* name, unsigned key)
{
    var** pp = &var_table[var_hash(name)];
    for (; *pp; pp = &(*pp)->next)
        if ((*pp)->key == key && name_equal((*pp)->text, name))
            return pp;
    return pp;
}

static var** var_find(const char* name) { return var_find_keyed(name, name_key(name)); }

// The result points into the record's own text, so it is good only until that variable is next set
// or unset. Testing VAR_UNSET first matters: var_set gives such a record a text with no '=' to
// find.
const char* var_lookup(const char* name)
{
    var* v = *var_find(name);
    if (!v || (v->flags & VAR_UNSET))
        return nullptr;
    return std::strchr(v->text, '=') + 1;
}

const char* var_lookup_for_builtin(const char* name)
{
    // Searching from the end lets the last of two assignments to one name win: with A=1 A=2 the
    // builtin sees 2. var_environment_with follows the same rule.
    for (int i = command_env_count - 1; i >= 0; --i)
        if (name_equal(command_env[i], name))
            return std::strchr(command_env[i], '=') + 1;
    return var_lookup(name);
}

// Only an unset IFS falls back to the default separators; one set to the empty string is returned
// as empty.
const char* ifs_value()
{
    const char* v = var_value(&var_ifs);
    return v ? v : " \t\n";
}

// The flags decide what happens to text: with VAR_OWNED the table takes over a heap string, with
// VAR_FIXED_TEXT or VAR_STACK_TEXT it keeps the caller's pointer, which must then outlive its use,
// and with none of them it makes a copy. Callers should hold interrupts, as the old text is freed
// some steps before the new one is stored.
void var_set_text(const char* text, int flags)
{
    if (options[OPT_a])
        flags |= VAR_EXPORT;
    unsigned key = name_key(text);
    var** pp = var_find_keyed(text, key);
    var* v = *pp;
    if (v) {
        if (v->flags & VAR_READONLY) {
            const char* n = v->text;
            // shell_fail does not return, so an owned text has to be released here; the caller
            // gets no chance to do it.
            if (flags & VAR_OWNED)
                std::free(const_cast<char*>(text));
            shell_fail("%.*s: is read only", static_cast<int>(end_of_name(n) - n), n);
        }
        if (flags & VAR_NO_SET)
            return;
        // The callback runs while the record still has its old text; the new value reaches it only
        // as the argument, null when the text has no '='.
        if (v->on_change && !(flags & VAR_NO_CALLBACK)) {
            const char* eq = std::strchr(text, '=');
            v->on_change(eq ? eq + 1 : nullptr);
        }
        if (!(v->flags & (VAR_FIXED_TEXT | VAR_STACK_TEXT)))
            std::free(const_cast<char*>(v->text));
        // Export, readonly and fixed-record marks survive an assignment, while the bits that
        // describe the old text do not. A variable taken from the environment has VAR_EXPORT |
        // VAR_FIXED_TEXT; assigning it with flags 0 leaves VAR_EXPORT alone, and the new text is a
        // heap copy that may be freed later.
        flags |= v->flags & ~(VAR_FIXED_TEXT | VAR_STACK_TEXT | VAR_OWNED | VAR_UNSET);
    } else {
        if (flags & VAR_NO_SET)
            return;
        v = static_cast<var*>(shell_malloc(sizeof(var)));
        v->next = var_table[var_hash(text)];
        v->on_change = nullptr;
        v->key = key;
        var_table[var_hash(text)] = v;
    }
    if (!(flags & (VAR_FIXED_TEXT | VAR_STACK_TEXT | VAR_OWNED)))
        text = shell_strdup(text);
    v->text = text;
    // These three bits are instructions for this call, not properties of the variable. Owned text
    // is recognised afterwards by the absence of both VAR_FIXED_TEXT and VAR_STACK_TEXT.
    v->flags = flags & ~(VAR_OWNED | VAR_NO_CALLBACK | VAR_NO_SET);
}

// Accepts "name=value" as the name and uses just the part before '='. A null value stores the bare
// name with VAR_UNSET, which gives flags such as export a record to live in before there is a
// value.
void var_set(const char* name, const char* value, int flags)
{
    const char* e = end_of_name(name);
    if (e == name || (*e && *e != '='))
        shell_fail("%.*s: bad variable name", static_cast<int>(std::strcspn(name, "=")), name);
    size_t nl = e - name;
    size_t vl = value ? std::strlen(value) : 0;
    // The two extra bytes are the '=' and the NUL: "A" with "12" needs 1 + 2 + 2 = 5.
    auto* t = static_cast<char*>(shell_malloc(nl + vl + 2));
    std::memcpy(t, name, nl);
    if (value) {
        t[nl] = '=';
        std::memcpy(t + nl + 1, value, vl + 1);
    } else {
        t[nl] = '\0';
        flags |= VAR_UNSET;
    }
    hold_interrupts();
    var_set_text(t, flags | VAR_OWNED);
    release_interrupts();
}

// A readonly variable ends the list through shell_fail; the assignments before it have already
// taken effect.
void var_set_list(char** texts, int count, int flags)
{
    hold_interrupts();
    for (int i = 0; i < count; ++i)
        var_set_text(texts[i], flags);
    release_interrupts();
}

// Returns 0 when the variable is unset, 1 when it is readonly and 2 when there is no such record.
// unset_builtin relies on the 2 to go on to functions.
int var_unset(const char* name)
{
    var** pp = var_find(name);
    var* v = *pp;
    if (!v)
        return 2;
    if (v->flags & VAR_READONLY)
        return 1;
    if (v->flags & VAR_UNSET)
        return 0;
    hold_interrupts();
    if (v->flags & VAR_FIXED_RECORD) {
        // This record is static or is still referenced by a local_save, so it must stay in the
        // table. Setting it to null swaps in a bare-name text and also runs the change callback.
        var_set(name, nullptr, 0);
        // Has to follow var_set, which carries the old export mark over and adds one itself under
        // allexport.
        v->flags &= ~VAR_EXPORT;
    } else {
        *pp = v->next;
        if (!(v->flags & (VAR_FIXED_TEXT | VAR_STACK_TEXT)))
            std::free(const_cast<char*>(v->text));
        std::free(v);
    }
    release_interrupts();
    return 0;
}

// Selects records that have all bits of on and none of off. The array is on the shell stack and
// its entries are the records' own texts, so the list goes stale when a listed variable changes or
// the stack is restored.
char** var_list(int on, int off)
{
    int n = 0;
    for (var* b : var_table)
        for (var* v = b; v; v = v->next)
            if ((v->flags & on) == on && !(v->flags & off))
                ++n;
    auto** list = static_cast<char**>(stack_alloc((n + 1) * sizeof(char*)));
    int i = 0;
    for (var* b : var_table)
        for (var* v = b; v; v = v->next)
            if ((v->flags & on) == on && !(v->flags & off))
                list[i++] = const_cast<char*>(v->text);
    list[i] = nullptr;
    return list;
}

char** var_environment_with(char** assigns, int count)
{
    // The readonly check comes first, so a refusal costs no stack space.
    for (int k = 0; k < count; ++k) {
        var* v = *var_find(assigns[k]);
        if (v && (v->flags & VAR_READONLY))
            return nullptr;
    }
    char** exported = var_list(VAR_EXPORT, VAR_UNSET);
    if (count == 0)
        return exported;
    int n = 0;
    while (exported[n])
        ++n;
    auto** list = static_cast<char**>(stack_alloc((n + count + 1) * sizeof(char*)));
    // An assignment replaces the exported value of its name, and of two assignments to one
    // name the later wins, as it would in the variable table.
    auto named_from = [&](const char* text, int from) {
        for (int k = from; k < count; ++k)
            if (name_equal(text, assigns[k]))
                return true;
        return false;
    };
    // With A=0 and C=9 exported and the assignments A=1 B=2 A=3, the first loop keeps C=9 and the
    // second drops A=1 because a later A exists, giving C=9 B=2 A=3. The array size n + count + 1
    // is therefore an upper limit.
    int i = 0;
    for (int e = 0; e < n; ++e)
        if (!named_from(exported[e], 0))
            list[i++] = exported[e];
    for (int k = 0; k < count; ++k)
        if (!named_from(assigns[k], k + 1))
            list[i++] = assigns[k];
    list[i] = nullptr;
    return list;
}

// Runs without a quote go inside single quotes and runs of single quotes inside double quotes, so
// the shell can read the result back: it's becomes 'it'"'"'s'. The empty string needs its own
// case, as the loop would write nothing. The result lies on the shell stack until an enclosing
// mark is restored.
char* single_quote(const char* s)
{
    char* p = stack_string_start();
    if (!*s) {
        p = stack_put_string("''", p);
    }
    while (*s) {
        size_t n = std::strcspn(s, "'");
        if (n) {
            p = stack_put_char('\'', p);
            p = stack_put_bytes(s, n, p);
            p = stack_put_char('\'', p);
            s += n;
        }
        n = std::strspn(s, "'");
        if (n) {
            p = stack_put_char('"', p);
            p = stack_put_bytes(s, n, p);
            p = stack_put_char('"', p);
            s += n;
        }
    }
    p = stack_put_char('\0', p);
    return stack_take_string(p);
}

static int compare_names(const void* a, const void* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(*static_cast<char* const*>(a));
    const auto* y = reinterpret_cast<const unsigned char*>(*static_cast<char* const*>(b));
    for (;; ++x, ++y) {
        // Counting '=' as the end of the name puts a name before its extensions. Compared as plain
        // bytes, "A1=x" would precede "A=x", since '1' is 49 and '=' is 61.
        int cx = *x == '=' ? 0 : *x;
        int cy = *y == '=' ? 0 : *y;
        if (cx != cy || cx == 0)
            return cx - cy;
    }
}

void var_show(const char* prefix, int on, int off)
{
    // Releases the list and the quoted values together at the end.
    stack_mark_guard mark;
    char** list = var_list(on, off);
    int n = 0;
    while (list[n])
        ++n;
    std::qsort(list, n, sizeof(char*), compare_names);
    for (int i = 0; i < n; ++i) {
        const char* t = list[i];
        // A variable without a value has no '=' and is printed as its name alone, which is how an
        // exported but unset name appears.
        const char* eq = std::strchr(t, '=');
        int nl = eq ? static_cast<int>(eq - t) : static_cast<int>(std::strlen(t));
        out_fmt("%s%s%.*s", prefix, *prefix ? " " : "", nl, t);
        if (eq)
            out_fmt("=%s", single_quote(eq + 1));
        out_fmt("\n");
    }
}

extern char** environ;

void var_init(char** envp)
{
    // The fixed records go in before the environment is read, so that an entry such as PATH=...
    // finds var_path and runs its callback instead of creating a second record.
    for (var* v : fixed_vars) {
        unsigned h = var_hash(v->text);
        v->key = name_key(v->text);
        v->next = var_table[h];
        var_table[h] = v;
    }
    for (char** e = envp; e && *e; ++e) {
        if (!std::strchr(*e, '='))
            continue;
        const char* end = end_of_name(*e);
        if (end == *e || *end != '=')
            continue;
        // A hostile environment cannot change how the shell splits words.
        if (std::strncmp(*e, "IFS=", 4) == 0)
            continue;
        // The environment strings are used in place, neither copied nor freed, so they must stay
        // valid as long as a variable refers to them.
        var_set_text(*e, VAR_EXPORT | VAR_FIXED_TEXT);
    }
}

// ---------------------------------------------------------------- local variables

struct local_save {
    local_save* next;
    // Null marks the entry made by "local -", in which only opts is meaningful.
    var* v;
    int flags;
    // Null while v is set means that the variable did not exist before, so the restore deletes it.
    const char* text;
    char opts[OPT_COUNT];
};
// Newest save first. The head as it was before a call is what locals_restore takes as upto.
constinit local_save* local_vars = nullptr;

void var_make_local(const char* arg)
{
    bool options_save = arg[0] == '-' && arg[1] == '\0';
    const char* e = end_of_name(arg);
    if (!options_save && (e == arg || (*e && *e != '=')))
        shell_fail("%.*s: bad variable name", static_cast<int>(std::strcspn(arg, "=")), arg);
    hold_interrupts();
    auto* s = static_cast<local_save*>(shell_malloc(sizeof(local_save)));
    s->v = nullptr;
    s->flags = 0;
    s->text = nullptr;
    const char* eq = *e == '=' ? e : nullptr;
    if (options_save) {
        std::memcpy(s->opts, options, OPT_COUNT);
    } else if (var* v = *var_find(arg)) {
        s->text = v->text;
        s->flags = v->flags;
        // The save now shares the record and its text. VAR_FIXED_TEXT keeps the next assignment
        // from freeing the saved text, and VAR_FIXED_RECORD makes var_unset keep the record that
        // s->v points to. Without an assignment the variable simply goes on showing its outer
        // value.
        v->flags |= VAR_FIXED_RECORD | VAR_FIXED_TEXT;
        s->v = v;
    } else {
        // A new variable: its save has no text, so the return removes it whole.
        if (eq)
            var_set_text(arg, VAR_FIXED_RECORD);
        else
            var_set(arg, nullptr, VAR_FIXED_RECORD);
        s->v = *var_find(arg);
        // The value was stored when the record was created; clearing eq prevents a second
        // assignment below.
        eq = nullptr;
    }
    // The save is on the list before the assignment, so that a refused one (a readonly
    // variable) still gives the variable its record and text back at the return.
    s->next = local_vars;
    local_vars = s;
    if (eq)
        var_set_text(arg, 0);
    release_interrupts();
}

// Undoes saves until upto is the head again; a null upto undoes them all. Newest first is
// essential when one variable was made local twice: with 0 outside, then 1, then 2, the first step
// brings back 1 and the second 0.
void locals_restore(local_save* upto)
{
    hold_interrupts();
    while (local_vars && local_vars != upto) {
        local_save* s = local_vars;
        local_vars = s->next;
        var* v = s->v;
        if (!v) {
            std::memcpy(options, s->opts, OPT_COUNT);
            options_changed();
        } else if (!s->text) {
            // The chain is singly linked, so the link to cut is found again through the name in
            // the record's text.
            var** pp = var_find(v->text);
            *pp = v->next;
            if (!(v->flags & (VAR_FIXED_TEXT | VAR_STACK_TEXT)))
                std::free(const_cast<char*>(v->text));
            std::free(v);
        } else {
            // The text goes back without var_set_text, which also avoids its readonly check, so
            // the callback has to be run here for PATH to take effect again.
            if (v->on_change) {
                const char* eq = (s->flags & VAR_UNSET) ? nullptr : std::strchr(s->text, '=');
                v->on_change(eq ? eq + 1 : nullptr);
            }
            // If nothing was assigned meanwhile, v->text is still the saved text and the
            // VAR_FIXED_TEXT set by var_make_local spares it. After an assignment that bit is gone
            // and the local copy is freed. The saved flags must be put back only after this test.
            if (!(v->flags & (VAR_FIXED_TEXT | VAR_STACK_TEXT)))
                std::free(const_cast<char*>(v->text));
            v->flags = s->flags;
            v->text = s->text;
        }
        std::free(s);
    }
    release_interrupts();
}

int local_builtin(int, char** argv)
{
    for (char** a = argv + 1; *a; ++a)
        var_make_local(*a);
    return 0;
}

// ---------------------------------------------------------------- positional parameters

constinit shell_params params = {0, 0, nullptr};

// Parameters that are not owned belong to someone else and are left alone. Clearing owned makes a
// second call harmless, but count and argv keep their old values for the caller to replace.
void params_free(shell_params* p)
{
    if (!p->owned)
        return;
    for (int i = 0; i < p->count; ++i)
        std::free(p->argv[i]);
    std::free(p->argv);
    p->owned = 0;
}

void params_set(char** argv)
{
    int n = 0;
    while (argv[n])
        ++n;
    // The copies are complete before the old list is freed, so argv may point into the current
    // parameters.
    auto** v = static_cast<char**>(shell_malloc((n + 1) * sizeof(char*)));
    for (int i = 0; i < n; ++i)
        v[i] = shell_strdup(argv[i]);
    v[n] = nullptr;
    hold_interrupts();
    params_free(&params);
    params.count = n;
    params.owned = 1;
    params.argv = v;
    release_interrupts();
}

int shift_builtin(int argc, char** argv)
{
    int n = argc > 1 ? builtin_number(argv[1]) : 1;
    if (n > params.count)
        shell_fail("can't shift that many");
    hold_interrupts();
    if (params.owned)
        for (int i = 0; i < n; ++i)
            std::free(params.argv[i]);
    // The count includes the closing null: shifting 5 parameters by 2 moves 5 - 2 + 1 = 4
    // pointers. The ranges can overlap, hence memmove. Strings that are not owned are not freed,
    // but the array is still shifted in place.
    std::memmove(params.argv, params.argv + n, (params.count - n + 1) * sizeof(char*));
    params.count -= n;
    release_interrupts();
    return 0;
}

// ---------------------------------------------------------------- options

constinit char options[OPT_COUNT] = {};
// The first character is the option letter and the rest is the long name. The order must match the
// OPT_ constants, because the same index addresses options.
const char* const option_names[OPT_COUNT] = {
    "eerrexit", "fnoglob", "Iignoreeof", "iinteractive", "mmonitor", "nnoexec", "sstdin",
    "xxtrace", "vverbose", "Cnoclobber", "aallexport", "bnotify", "unounset", "qquietprofile"};

static int option_by_name(const char* name, int on)
{
    for (int i = 0; i < OPT_COUNT; ++i) {
        if (std::strcmp(option_names[i] + 1, name) == 0) {
            options[i] = static_cast<char>(on);
            return 0;
        }
    }
    shell_fail("Illegal option -o %s", name);
}

static void option_by_letter(int c, int on)
{
    for (int i = 0; i < OPT_COUNT; ++i) {
        if (option_names[i][0] == c) {
            options[i] = static_cast<char>(on);
            return;
        }
    }
    shell_fail("Illegal option -%c", c);
}

// Returns how many arguments were taken.
int options_parse(char** argv, int command_line, int* minus_c)
{
    // For -eo noglob +x file, "-eo" sets errexit and takes noglob as the name for 'o', "+x" clears
    // xtrace, and "file" ends the loop, so 3 is returned. Only the flags change here; set_builtin
    // calls options_changed afterwards.
    int taken = 0;
    char** ap = argv;
    while (*ap) {
        const char* p = *ap;
        int c = *p;
        if (c != '-' && c != '+')
            break;
        ++ap;
        ++taken;
        int on = c == '-';
        // "-" and "--" end the options; a lone "+" only sets nothing.
        if (on && (p[1] == '\0' || (p[1] == '-' && p[2] == '\0'))) {
            // For the set builtin a lone "-" turns off xtrace and verbose, and "--" with nothing
            // after it clears the positional parameters. If arguments do follow, set_builtin
            // installs them.
            if (!command_line) {
                if (p[1] == '\0') {
                    options[OPT_x] = 0;
                    options[OPT_v] = 0;
                } else if (!*ap) {
                    params_set(ap);
                }
            }
            break;
        }
        if (command_line && std::strcmp(p, "--login") == 0) {
            login_shell = 1;
            continue;
        }
        for (++p; *p; ++p) {
            if (*p == 'c' && command_line) {
                // Only the presence of -c is noted; the command string stays in argv for the
                // caller.
                if (minus_c)
                    *minus_c = 1;
            } else if (*p == 'o') {
                if (!*ap) {
                    // On the command line an option not given yet holds 2 (its default
                    // comes later); it is not on.
                    out_fmt("Current option settings\n");
                    for (int i = 0; i < OPT_COUNT; ++i)
                        out_fmt("%-16s%s\n", option_names[i] + 1, options[i] == 1 ? "on" : "off");
                } else {
                    // The name is the next whole argument even when more letters follow the 'o',
                    // so "-oe noglob" sets noglob and then errexit.
                    option_by_name(*ap, on);
                    ++ap;
                    ++taken;
                }
            } else {
                option_by_letter(*p, on);
            }
        }
    }
    return taken;
}

int set_builtin(int argc, char** argv)
{
    if (argc == 1) {
        var_show("", 0, VAR_UNSET);
        return 0;
    }
    hold_interrupts();
    int n = options_parse(argv + 1, 0, nullptr);
    options_changed();
    char** rest = argv + 1 + n;
    // Without remaining arguments the parameters stay as they are, so "set -e" does not clear
    // them.
    if (*rest)
        params_set(rest);
    release_interrupts();
    return 0;
}

int export_builtin(int argc, char** argv)
{
    // One function serves both export and readonly, told apart by the first letter of the command
    // name.
    int flag = argv[0][0] == 'r' ? VAR_READONLY : VAR_EXPORT;
    builtin_options_reset(argv);
    int pflag = 0;
    while (int c = next_option("p"))
        if (c == 'p')
            pflag = 1;
    char** ap = option_cursor;
    if (pflag || !*ap || argc == 1) {
        var_show(argv[0], flag, 0);
        return 0;
    }
    for (; *ap; ++ap) {
        const char* eq = std::strchr(*ap, '=');
        if (eq) {
            // With readonly, the value and the flag go in together. var_set_text tests the old
            // flags, so the first such assignment succeeds and later ones are refused.
            var_set(*ap, eq + 1, flag);
            continue;
        }
        var** pp = var_find(*ap);
        if (*pp && is_valid_name(*ap)) {
            (*pp)->flags |= flag;
            continue;
        }
        // An unknown name gets a record without a value; a later assignment then picks up the
        // export mark, or is refused if the name was made readonly.
        var_set(*ap, nullptr, flag);
    }
    return 0;
}

int unset_builtin(int, char** argv)
{
    builtin_options_reset(argv);
    int mode = 0;
    while (int c = next_option("vf"))
        mode = c;
    int status = 0;
    for (char** ap = option_cursor; *ap; ++ap) {
        if (mode != 'f') {
            // A text that is no name names no variable ("a=b" would find a).
            int r = is_valid_name(*ap) ? var_unset(*ap) : 2;
            if (r == 1)
                status = 1;
            // With no option, a function is removed only when no variable has that name. A
            // readonly variable stops the search with status 1, and -v does not go on to
            // functions.
            if (r != 2 || mode == 'v')
                continue;
        }
        unset_function(*ap);
    }
    return status;
}

// ---------------------------------------------------------------- aliases

constexpr int ALIAS_BUCKETS = 39;
static constinit alias_rec* alias_table[ALIAS_BUCKETS] = {};

// Gives back the address of the link, as var_find does, but compares whole names, '=' included.
// Dead records are found too, so callers have to test flag 2 themselves.
static alias_rec** alias_find(const char* name)
{
    unsigned h = static_cast<unsigned char>(*name) << 4;
    for (const char* p = name; *p; ++p)
        h += static_cast<unsigned char>(*p);
    alias_rec** pp = &alias_table[h % ALIAS_BUCKETS];
    while (*pp && std::strcmp((*pp)->name, name) != 0)
        pp = &(*pp)->next;
    return pp;
}

// With skip_in_use set, an alias whose text is being read is reported as missing, which lets a
// definition like ls='ls -l' mention its own name without expanding again.
alias_rec* alias_lookup(const char* name, int skip_in_use)
{
    alias_rec* a = *alias_find(name);
    if (!a || (a->flags & 2) || (skip_in_use && (a->flags & 1)))
        return nullptr;
    return a;
}

// Afterwards *pp is already the following record, so a loop that deletes must not advance.
static void alias_free(alias_rec** pp)
{
    alias_rec* a = *pp;
    *pp = a->next;
    std::free(a->name);
    std::free(a->value);
    std::free(a);
}

void alias_done(alias_rec* a)
{
    // Reading of the alias text has ended, so a removal postponed by unalias can now happen. The
    // caller must not use the record afterwards, as it may be gone.
    a->flags &= ~(1 | 4);
    if (a->flags & 2)
        alias_free(alias_find(a->name));
}

static void alias_print(const alias_rec* a)
{
    stack_mark_guard mark;
    out_fmt("%s=%s\n", a->name, single_quote(a->value));
}

int alias_builtin(int argc, char** argv)
{
    if (argc == 1) {
        for (alias_rec* b : alias_table)
            for (alias_rec* a = b; a; a = a->next)
                if (!(a->flags & 2))
                    alias_print(a);
        return 0;
    }
    int status = 0;
    for (char** ap = argv + 1; *ap; ++ap) {
        // The search starts at the second character, so a leading '=' belongs to the name: "=a=b"
        // defines "=a" as b. The test for an empty argument keeps the search from starting beyond
        // its NUL.
        const char* eq = (*ap)[0] ? std::strchr(*ap + 1, '=') : nullptr;
        if (!eq) {
            alias_rec* a = alias_lookup(*ap, 0);
            if (!a) {
                std::fflush(stdout); // keeps the report in order with the listing
                std::fprintf(stderr, "%s: %s not found\n", "alias", *ap);
                status = 1;
            } else {
                alias_print(a);
            }
            continue;
        }
        char* name = static_cast<char*>(shell_malloc(eq - *ap + 1));
        std::memcpy(name, *ap, eq - *ap);
        name[eq - *ap] = '\0';
        hold_interrupts();
        alias_rec** pp = alias_find(name);
        if (*pp) {
            alias_rec* a = *pp;
            // An alias being read keeps its old text until its expansion ends; the
            // pushed string then frees the old copy (it is no longer the alias's value).
            // Flag 4 marks a value given while in use, which nothing else holds.
            if (!(a->flags & 1) || (a->flags & 4))
                std::free(a->value);
            if (a->flags & 1)
                a->flags |= 4;
            a->value = shell_strdup(eq + 1);
            // Revives an alias that was removed while in use; otherwise alias_done would delete
            // the new definition.
            a->flags &= ~2;
            // The existing record keeps its own copy of the name.
            std::free(name);
        } else {
            auto* a = static_cast<alias_rec*>(shell_malloc(sizeof(alias_rec)));
            // alias_find stopped at the null link that ends the chain, so the new record becomes
            // its last.
            a->next = nullptr;
            a->name = name;
            a->value = shell_strdup(eq + 1);
            a->flags = 0;
            *pp = a;
        }
        release_interrupts();
    }
    return status;
}

int unalias_builtin(int, char** argv)
{
    builtin_options_reset(argv);
    int all = 0;
    while (int c = next_option("a"))
        all = c == 'a';
    hold_interrupts();
    if (all) {
        // A reference to the bucket is needed so that removing the first record updates the table
        // itself.
        for (alias_rec*& b : alias_table) {
            alias_rec** pp = &b;
            while (*pp) {
                // The text of this alias is still being read, so the record is only marked dead
                // and left for alias_done to free.
                if ((*pp)->flags & 1) {
                    (*pp)->flags |= 2;
                    pp = &(*pp)->next;
                } else {
                    alias_free(pp);
                }
            }
        }
        release_interrupts();
        return 0;
    }
    int status = 0;
    for (char** ap = option_cursor; *ap; ++ap) {
        alias_rec** pp = alias_find(*ap);
        // A dead alias counts as not found, although its record is still in the chain.
        if (!*pp || ((*pp)->flags & 2)) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s not found\n", "unalias", *ap);
            status = 1;
            continue;
        }
        if ((*pp)->flags & 1)
            (*pp)->flags |= 2;
        else
            alias_free(pp);
    }
    release_interrupts();
    return status;
}
