// The shell's lexer and parser: characters from the input stack become tokens, words in
// their encoded form (quote marks, escapes, parameter, substitution and arithmetic
// markers), and one parse tree per complete command.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"

// Turns the characters from input_getc into tokens and the tokens into a tree of nodes on the
// shell stack. parse_command starts a descent through parse_list, parse_and_or, parse_pipeline and
// parse_command_node; these ask next_token, which adds newline skipping, keywords and aliases to
// the raw tokens of lex_token, while word_reader encodes the words. State travels in file-level
// variables: check_flags has to be set right before the token it is meant for, and
// token_pushed_back replays last_token. Here-document bodies are queued and read when the line's
// newline is reached. Errors leave as exceptions. job_text goes the other way, from tree to
// readable text.
enum {
    TOK_EOF, TOK_NEWLINE, TOK_REDIR, TOK_WORD, TOK_SEMI, TOK_AMP, TOK_AND_IF, TOK_OR_IF,
    TOK_PIPE, TOK_LPAREN, TOK_RPAREN, TOK_DSEMI, TOK_BACKQUOTE, TOK_BANG, TOK_CASE, TOK_DO,
    TOK_DONE, TOK_ELIF, TOK_ELSE, TOK_ESAC, TOK_FI, TOK_FOR, TOK_IF, TOK_IN, TOK_THEN,
    TOK_UNTIL, TOK_WHILE, TOK_LBRACE, TOK_RBRACE
};
// Indexed by the TOK_ values, so the order must match the enum. From "!" on the names must also
// stay in byte order, because keyword_lookup searches them by halving.
static const char* const token_names[] = {
    "end of file", "newline", "redirection", "word", ";", "&", "&&", "||", "|", "(", ")",
    ";;", "`", "!", "case", "do", "done", "elif", "else", "esac", "fi", "for", "if", "in",
    "then", "until", "while", "{", "}"};
// Indexed like token_names: 1 marks a token at which a command list stops, such as ")", "then",
// "done" or end of input. parse_list leaves it to its caller to accept or refuse that token.
static const char token_ends_list[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1,
                                       1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr int FIRST_KEYWORD = TOK_BANG;
// TOK_BANG to TOK_RBRACE, values 13 to 28.
constexpr int KEYWORD_COUNT = 16;

// Bits for the next token alone; next_token clears them, so a parse function sets them again
// before each token that needs them.
enum { CHECK_ALIAS = 1, CHECK_KEYWORD = 2, CHECK_SKIP_NEWLINES = 4 };
// SYN_DQUOTE and SYN_SQUOTE also serve for here-document bodies, with and without expansion.
enum { SYN_BASE, SYN_DQUOTE, SYN_SQUOTE, SYN_ARITH };
// Character classes.
enum { C_WORD, C_NL, C_BACK, C_SQUOTE, C_DQUOTE, C_ENDQUOTE, C_BQUOTE, C_VAR, C_ENDVAR,
       C_LP, C_RP, C_EOF, C_CTL, C_SPCL, C_IGN };

// A here-document whose body is still to be read. It lives on the shell stack like the nodes and
// is queued in the order of the operators.
struct heredoc_rec {
    heredoc_rec* next;
    node* redir;
    char* marker;
    int strip_tabs;
};

// Used for its address alone: it tells end of input apart from the null that stands for an empty
// line.
static constinit node parse_eof_node{};
node* const PARSE_EOF = &parse_eof_node;

static constinit int last_token = 0;
// Room for one token. word_text, word_quoted and redir_node are not saved with it, so they must be
// unchanged when it is replayed.
static constinit int token_pushed_back = 0;
// Result of the latest word, replaced by the next one; make_word_node has to be called before
// another token is requested.
static constinit char* word_text = nullptr;
// Counts quoting in the latest word. Anything above zero keeps the word from being taken as a
// keyword or alias.
static constinit int word_quoted = 0;
static constinit node_list* word_backquotes = nullptr;
static constinit node* redir_node = nullptr;
static constinit heredoc_rec* pending_heredocs = nullptr;
constinit int check_flags = 0;
constinit int need_check_alias_next = 0;
static constinit int prompting = 0;
// Set at a newline and acted on when another token is requested, so the continuation prompt is not
// chosen for a command that was already complete.
static constinit int need_prompt = 0;
static constinit int in_old_backquote = 0;
static constinit int parse_depth = 0;
constexpr int PARSE_DEPTH_LIMIT = 1000;

// Builds the message from last_token and, unless expected is negative, the token wanted: "fi"
// unexpected (expecting "then"). Names up to TOK_WORD describe a kind of token and go without
// quotes.
[[noreturn]] static void syntax_expect(int expected)
{
    char buf[64];
    const char* fmt = last_token <= TOK_WORD ? "%s unexpected" : "\"%s\" unexpected";
    int n = std::snprintf(buf, sizeof buf, fmt, token_names[last_token]);
    if (expected >= 0 && n > 0 && n < int(sizeof buf)) {
        const char* efmt = expected <= TOK_WORD ? " (expecting %s)" : " (expecting \"%s\")";
        std::snprintf(buf + n, sizeof buf - n, efmt, token_names[expected]);
    }
    report_syntax_error(buf);
}

// Binary search. For "if" it tries "fi", then "then", then "if". 0 can mean "no keyword" because
// that value is TOK_EOF.
int keyword_lookup(const char* word)
{
    int lo = 0, hi = KEYWORD_COUNT - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = std::strcmp(word, token_names[FIRST_KEYWORD + mid]);
        if (c == 0)
            return FIRST_KEYWORD + mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 0;
}

// Zeroed, so links that the parser does not fill in end their lists. Nodes are not freed singly;
// they go with the shell stack.
static node* new_node(int kind)
{
    auto* n = static_cast<node*>(stack_alloc(sizeof(node)));
    std::memset(n, 0, sizeof *n);
    n->kind = kind;
    return n;
}

static bool is_name_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static bool is_name_char(int c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
static bool is_digit(int c) { return c >= '0' && c <= '9'; }
// strchr would also find the string's own NUL, so zero and the negative values are turned away
// first.
static bool is_special_param(int c) { return c > 0 && std::strchr("!#$*-?@", c); }

// Says how read must treat a character. End markers, newlines and bytes from 0x81 to 0x88 are
// settled before the quoting state is looked at.
static int char_class(int c, int syntax)
{
    if (c == END_OF_INPUT)
        return C_EOF;
    // The end of an alias ends an unquoted word, but inside quotes or arithmetic it goes
    // unnoticed.
    if (c == END_OF_ALIAS)
        return syntax == SYN_BASE ? C_SPCL : C_IGN;
    if (c == '\n')
        return C_NL;
    // These bytes would look like marks of the encoded form, so read stores them behind MARK_ESC,
    // except in a literal here-document body.
    if (c >= 0x81 && c <= 0x88)
        return C_CTL;
    switch (syntax) {
    case SYN_BASE:
        switch (c) {
        case ' ': case '\t': case '&': case ';': case '<': case '>': case '|': case '(': case ')':
            return C_SPCL;
        case '"': return C_DQUOTE;
        case '$': return C_VAR;
        case '\'': return C_SQUOTE;
        case '\\': return C_BACK;
        case '`': return C_BQUOTE;
        case '}': return C_ENDVAR;
        default: return C_WORD;
        }
    case SYN_DQUOTE:
        switch (c) {
        // These characters can mean something when unquoted. Classed this way, "*" in quotes is
        // stored as MARK_ESC and "*", which keeps it distinct from a bare one.
        case '!': case '*': case '-': case '/': case ':': case '=': case '?': case '[': case ']': case '~':
            return C_CTL;
        case '"': return C_ENDQUOTE;
        case '$': return C_VAR;
        case '\\': return C_BACK;
        case '`': return C_BQUOTE;
        case '}': return C_ENDVAR;
        default: return C_WORD;
        }
    case SYN_SQUOTE:
        switch (c) {
        case '!': case '*': case '-': case '/': case ':': case '=': case '?': case '[': case ']': case '~':
        case '\\':
            return C_CTL;
        case '\'': return C_ENDQUOTE;
        default: return C_WORD;
        }
    // Arithmetic: quotes are ordinary text here, while parentheses are tracked to find the closing
    // "))".
    default:
        switch (c) {
        case '$': return C_VAR;
        case '(': return C_LP;
        case ')': return C_RP;
        case '\\': return C_BACK;
        case '`': return C_BQUOTE;
        case '}': return C_ENDVAR;
        default: return C_WORD;
        }
    }
}

// The characters that need MARK_ESC after a backslash, the same set that single quotes escape.
static bool is_sq_control(int c)
{
    return (c >= 0x81 && c <= 0x88) || (c > 0 && std::strchr("!*-/:=?[]~\\", c));
}

// Bounds the parser's recursion (and the evaluator's and expander's, which follow the
// tree): past the bound the input is a syntax error instead of a stack overflow.
struct depth_guard {
    depth_guard()
    {
        if (++parse_depth > PARSE_DEPTH_LIMIT) {
            // A constructor that throws gets no destructor call, so the count is put back by hand.
            --parse_depth;
            report_syntax_error("nesting too deep");
        }
    }
    ~depth_guard() { --parse_depth; }
};

static node* parse_list(int mode);
static int lex_token();
static int next_token();

// The word reader's state; one per word (command substitutions inside start their own).
struct word_reader {
    // Write position in the unfinished string at stack_next. Growing can move the string, so
    // positions inside it are kept as offsets, not pointers.
    char* out;
    int syntax;
    // The state to return to when the outermost arithmetic expansion closes.
    int prev_syntax;
    // Set inside double quotes and in an expanding here-document; it stays set while arithmetic
    // within them changes syntax.
    int dblquote;
    // Open expansions that are waiting for their "}".
    int varnest;
    // Those of them opened in double quotes. While it is above zero, a double quote belongs to an
    // operand and does not end the string.
    int dqvarnest;
    // Open "$((" levels; parenlevel counts the plain parentheses opened inside them.
    int arinest;
    int parenlevel;
    int quoted;
    // Trees of the substitutions in this word, in the order of their marks in the text, so the nth
    // mark belongs to the nth cell.
    node_list* bq;
    node_list** bq_tail;
    // Null unless a here-document body is being read.
    const char* marker;
    int strip_tabs;
    int depth_held = 0; // open parameter expansions counted in parse_depth
    int operand_quotes = 0; // quote marks put inside operands of quoted expansions

    // The expander recurses once per nested operand, so open expansions count toward
    // the parser's nesting bound; what is still counted goes back when the word is done.
    ~word_reader() { parse_depth -= depth_held; }

    void put(int c) { out = stack_put_char(c, out); }

    // At the start of a here-document line: true when the line is the end marker.
    bool heredoc_check(int* pc)
    {
        int c = *pc;
        if (strip_tabs)
            while (c == '\t')
                c = input_getc_skip_alias_end();
        *pc = c;
        // Most lines are settled by this one comparison: the character stays in *pc and read takes
        // the line as usual.
        if (c != static_cast<unsigned char>(marker[0]))
            return false;
        // parse_redirection_target limits the marker to 79 bytes. Without the first byte, at most
        // 78 and a newline remain, which is the 79 that input_read_line can return for a size of
        // 80.
        char line[81];
        int n = input_read_line(line, 80);
        size_t ml = std::strlen(marker + 1);
        bool at_end = n > 0 && line[n - 1] == '\n';
        if (size_t(n) == ml + 1 && at_end && std::memcmp(line, marker + 1, ml) == 0) {
            // The marker's newline was consumed here and does not pass through read, which would
            // have counted it.
            ++input_line;
            return true;
        }
        // Accepts a marker on a last line that has no newline.
        if (size_t(n) == ml && !at_end && std::memcmp(line, marker + 1, ml) == 0)
            return true;
        // Not the marker after all, so the consumed part is pushed back. For the marker EOF and
        // the line EOT, "OT" and the newline are returned while "E" stays in *pc.
        if (n > 0)
            input_push_owned_string(shell_strdup(line));
        return false;
    }

    void parse_backquote(bool old_style);
    void parse_dollar();
    int read(int c, int syn, const char* eofmark, int striptabs);
};

// A command substitution: the word so far waits on the heap while the inner command is
// parsed onto the stack.
void word_reader::parse_backquote(bool old_style)
{
    depth_guard depth;
    // Inner words are built at stack_next as well and would overwrite this one, so it has to be
    // moved out of the way.
    size_t saved_len = out - stack_next;
    char* saved = static_cast<char*>(shell_malloc(saved_len + 1));
    std::memcpy(saved, stack_next, saved_len);
    node* tree;
    try {
        int saved_flags = check_flags;
        // The old form first collects the text up to the closing backquote, taking off one level
        // of backslashes, and then parses that text as a source of its own. A nested pair written
        // with backslashes thereby becomes a plain one for the inner parse.
        if (old_style) {
            char* p = stack_string_start();
            for (;;) {
                int c = input_getc();
                if (c == '`')
                    break;
                if (c == END_OF_INPUT || c == END_OF_ALIAS) {
                    start_line = input_line;
                    report_syntax_error("EOF in backquote substitution");
                }
                if (c == '\\') {
                    int c2 = input_getc();
                    if (c2 == '\n') {
                        ++input_line;
                        if (prompting)
                            choose_prompt(2);
                        continue;
                    }
                    // The backslash disappears before these characters and stays before others: \$
                    // becomes $, while \n remains two characters. A double quote counts only
                    // inside double quotes.
                    if (c2 == '\\' || c2 == '`' || c2 == '$' || (dblquote && c2 == '"')) {
                        p = stack_put_char(c2, p);
                        continue;
                    }
                    p = stack_put_char('\\', p);
                    if (c2 == END_OF_INPUT || c2 == END_OF_ALIAS) {
                        start_line = input_line;
                        report_syntax_error("EOF in backquote substitution");
                    }
                    c = c2;
                }
                if (c == '\n') {
                    ++input_line;
                    if (prompting)
                        choose_prompt(2);
                }
                p = stack_put_char(c, p);
            }
            p = stack_put_char('\0', p);
            // Taken off the free room before parsing, because input_set_string reads it in place
            // while the inner parse allocates behind it.
            char* text = stack_take_string(p);
            int saved_old = in_old_backquote;
            int saved_prompting = prompting;
            int saved_line = input_line;
            in_old_backquote = 1;
            // The whole text is already in hand, so newlines in it must not switch the prompt.
            prompting = 0;
            input_set_string(text);
            input_line = saved_line;
            try {
                tree = parse_list(2);
                // The inner list must use up the text; a leftover token such as ")" is an error.
                if (lex_token() != TOK_EOF)
                    syntax_expect(-1);
            } catch (shell_exception&) {
                // The pushed source is removed before the exception travels on, so the lexer does
                // not go on reading the inner text.
                input_pop_file();
                in_old_backquote = saved_old;
                prompting = saved_prompting;
                throw;
            }
            saved_line = input_line;
            input_pop_file();
            input_line = saved_line;
            in_old_backquote = saved_old;
            prompting = saved_prompting;
            token_pushed_back = 0;
        } else {
            // The new form is parsed straight from the current input, so the grammar itself finds
            // the matching ")", even with quotes or further substitutions inside.
            tree = parse_list(2);
            if (next_token() != TOK_RPAREN)
                syntax_expect(TOK_RPAREN);
        }
        check_flags = saved_flags;
    } catch (shell_exception&) {
        // Nothing else holds the saved copy, so it is freed before the exception goes on.
        std::free(saved);
        throw;
    }
    auto* cell = static_cast<node_list*>(stack_alloc(sizeof(node_list)));
    cell->next = nullptr;
    cell->n = tree;
    *bq_tail = cell;
    bq_tail = &cell->next;
    // stack_next has moved during the inner parse; the word starts again at the new place and out
    // is recomputed to match.
    out = stack_put_bytes(saved, saved_len, stack_string_start());
    std::free(saved);
    put(dblquote || arinest ? MARK_BACKQ_QUOTED : MARK_BACKQ);
}

// Chooses between arithmetic, substitution, parameter and a plain "$". A parameter is stored as
// MARK_VAR, a type byte, the name and "=". An operand follows through the main loop: ${x:-y}
// becomes MARK_VAR, colon plus minus type, x, =, y, MARK_ENDVAR.
void word_reader::parse_dollar()
{
    int c = input_getc();
    if (c == '(') {
        int c2 = input_getc();
        if (c2 == '(') {
            // The outermost level switches syntax and writes the mark. Further levels are stored
            // as a parenthesis, since they are part of the same expression. "$((" is taken as
            // arithmetic in all cases; a subshell in a substitution needs a space between the
            // parentheses.
            if (++arinest == 1) {
                prev_syntax = syntax;
                syntax = SYN_ARITH;
                put(MARK_ARITH);
                // One byte after the mark records whether the expansion was in double quotes;
                // readers of the encoded form must step over it, as jt_word does.
                put(dblquote ? '"' : ' ');
            } else {
                put('(');
            }
            return;
        }
        input_ungetc();
        parse_backquote(false);
        return;
    }
    // A "$" that starts nothing stands for itself, and the character after it is read again in the
    // normal way.
    if (c == END_OF_INPUT || !(c == '{' || is_name_start(c) || is_digit(c) || is_special_param(c))) {
        put('$');
        input_ungetc();
        return;
    }
    put(MARK_VAR);
    // The type is known only after the name, so a placeholder is written and its offset
    // remembered; a pointer could go stale as the string grows.
    size_t sub_at = out - stack_next;
    put(0);
    int subtype = 0;
    bool braced = c == '{';
    if (braced) {
        c = input_getc();
        if (c == '#') {
            int c2 = input_getc();
            // In ${#} the "#" is the parameter itself; followed by anything else it asks for a
            // length.
            if (c2 == '}') {
                input_ungetc();
            } else {
                subtype = SUB_LENGTH;
                c = c2;
            }
        }
    }
    if (is_name_start(c)) {
        do {
            put(c);
            c = input_getc();
        } while (is_name_char(c));
    } else if (is_digit(c)) {
        do {
            put(c);
            c = input_getc();
        } while (is_digit(c));
    } else if (is_special_param(c)) {
        put(c);
        c = input_getc();
    } else {
        report_syntax_error("Bad substitution");
    }
    put('=');
    if (subtype == SUB_LENGTH) {
        if (c != '}')
            report_syntax_error("Bad substitution");
        // The brace goes back so that the main loop closes the expansion and writes MARK_ENDVAR.
        input_ungetc();
    } else if (!braced) {
        subtype = SUB_NORMAL;
        input_ungetc();
    } else {
        int flags = 0;
        if (c == END_OF_INPUT) {
            start_line = input_line;
            report_syntax_error("Missing '}'");
        }
        if (c == ':') {
            flags = SUB_COLON;
            c = input_getc();
            if (c <= 0 || !std::strchr("-+?=", c))
                report_syntax_error("Bad substitution");
        }
        // A doubled sign picks the next type value, so each long form must directly follow its
        // short form in the SUB_ numbering. A colon cannot be combined with trimming.
        if (!flags && (c == '%' || c == '#')) {
            subtype = c == '%' ? SUB_TRIM_RIGHT : SUB_TRIM_LEFT;
            int c2 = input_getc();
            if (c2 == c)
                ++subtype;
            else
                input_ungetc();
        } else {
            switch (c) {
            case '}': subtype = SUB_NORMAL; break;
            case '-': subtype = SUB_MINUS; break;
            case '+': subtype = SUB_PLUS; break;
            case '?': subtype = SUB_QUESTION; break;
            case '=': subtype = SUB_ASSIGN; break;
            default: report_syntax_error("Bad substitution");
            }
        }
        subtype |= flags;
    }
    if (dblquote || arinest)
        subtype |= SUB_QUOTED;
    stack_next[sub_at] = static_cast<char>(subtype);
    // A plain $x or ${x} is complete by now and gets no MARK_ENDVAR. Other types remain open until
    // their "}" and count as one nesting level.
    if ((subtype & SUB_TYPE) != SUB_NORMAL) {
        ++varnest;
        if (dblquote)
            ++dqvarnest;
        // Raised before parse_depth is tested: if the next line throws, the destructor takes back
        // exactly what was added.
        ++depth_held;
        if (++parse_depth > PARSE_DEPTH_LIMIT)
            report_syntax_error("nesting too deep");
    }
}

// Encodes one word, or one here-document body when eofmark is set, starting with c, which has
// already been read. Quotes and expansions change syntax, and with it how char_class sorts the
// next character. The result is left in word_text, word_quoted and word_backquotes, or in
// redir_node for TOK_REDIR.
int word_reader::read(int c, int syn, const char* eofmark, int striptabs)
{
    out = stack_string_start();
    syntax = syn;
    prev_syntax = syn;
    dblquote = syn == SYN_DQUOTE;
    varnest = dqvarnest = arinest = parenlevel = quoted = 0;
    bq = nullptr;
    bq_tail = &bq;
    marker = eofmark;
    strip_tabs = striptabs;
    bool heredoc = eofmark != nullptr;
    bool ended_by_marker = false;
    // The very first line may already be the marker, which gives an empty body.
    if (heredoc && heredoc_check(&c)) {
        ended_by_marker = true;
        goto done;
    }
    for (;;) {
        switch (char_class(c, syntax)) {
        case C_WORD:
            put(c);
            break;
        case C_NL:
            if (syntax == SYN_BASE)
                goto done;
            put(c);
            ++input_line;
            if (prompting)
                choose_prompt(2);
            if (heredoc) {
                c = input_getc();
                if (heredoc_check(&c)) {
                    ended_by_marker = true;
                    goto done;
                }
                // c already holds the first character of the new line, so the read at the bottom
                // of the loop must be skipped.
                continue;
            }
            break;
        case C_BACK: {
            int c2 = input_getc_skip_alias_end();
            // A backslash as the last character of the input stands for itself.
            if (c2 == END_OF_INPUT) {
                put(MARK_ESC);
                put('\\');
                input_ungetc();
                break;
            }
            if (c2 == '\n') {
                ++input_line;
                if (prompting)
                    choose_prompt(2);
                break;
            }
            // In double quotes a backslash stays in front of characters it does not quote: "\a"
            // keeps both. In a here-document it stays before a double quote as well.
            if (dblquote && c2 != '\\' && c2 != '`' && c2 != '$' && (c2 != '"' || heredoc)) {
                put(MARK_ESC);
                put('\\');
            }
            if (c2 == '\\' && dqvarnest > 0 && !heredoc && !(operand_quotes & 1)) {
                // An escaped backslash in the operand of a quoted expansion: quote marks
                // around it tell a pattern that it stands for itself, where a bare
                // escaped byte there (a "*" in "${x#*}") keeps its meaning.
                put(MARK_QUOTE);
                put(MARK_ESC);
                put('\\');
                put(MARK_QUOTE);
                ++quoted;
                break;
            }
            if (is_sq_control(c2))
                put(MARK_ESC);
            put(c2);
            // Also keeps an escaped word such as \if from being read as a keyword.
            ++quoted;
            break;
        }
        case C_SQUOTE:
            syntax = SYN_SQUOTE;
            if (!heredoc)
                put(MARK_QUOTE);
            break;
        case C_DQUOTE:
            syntax = SYN_DQUOTE;
            dblquote = 1;
            if (!heredoc)
                put(MARK_QUOTE);
            break;
        case C_ENDQUOTE:
            // Outside expansions a quote character in a here-document is ordinary text.
            if (heredoc && !varnest && !arinest) {
                put(c);
                break;
            }
            // With a quoted expansion open, as in "${x-"y"}", the quote belongs to the operand:
            // the state stays double-quoted and operand_quotes records whether a pair is open.
            if (dqvarnest == 0) {
                syntax = SYN_BASE;
                dblquote = 0;
            } else {
                ++operand_quotes;
            }
            ++quoted;
            if (!heredoc)
                put(MARK_QUOTE);
            break;
        case C_VAR:
            parse_dollar();
            break;
        case C_ENDVAR:
            // Closes the innermost open operand and gives back its nesting level; with none open,
            // "}" is ordinary text.
            if (varnest > 0) {
                --varnest;
                if (dqvarnest > 0)
                    --dqvarnest;
                --depth_held;
                --parse_depth;
                put(MARK_ENDVAR);
            } else {
                put(c);
            }
            break;
        case C_LP:
            ++parenlevel;
            put(c);
            break;
        case C_RP:
            // Plain parentheses are matched first. In $(( (1+2)*3 )) the first ")" brings
            // parenlevel back to 0, and then "))" ends the expression.
            if (parenlevel > 0) {
                put(c);
                --parenlevel;
            } else {
                int c2 = input_getc();
                if (c2 == ')') {
                    // Only the outermost level writes the end mark and restores the quoting state
                    // that held before it; inner ones are stored as a parenthesis.
                    if (--arinest == 0) {
                        put(MARK_ENDARITH);
                        syntax = prev_syntax;
                        dblquote = prev_syntax == SYN_DQUOTE;
                    } else {
                        put(')');
                    }
                } else {
                    input_ungetc();
                    put(')');
                }
            }
            break;
        case C_BQUOTE:
            parse_backquote(true);
            break;
        case C_EOF:
            goto done;
        case C_CTL:
            // A literal here-document body is kept byte for byte, without escapes.
            if (!heredoc || dblquote)
                put(MARK_ESC);
            put(c);
            break;
        case C_IGN:
            break;
        case C_SPCL:
            // Blanks and operators end an unquoted word, but in an open operand such as ${x-a b}
            // they are part of its text.
            if (varnest == 0)
                goto done;
            if (c != END_OF_ALIAS)
                put(c);
            break;
        }
        c = input_getc();
    }
done:
    if (syntax == SYN_ARITH)
        report_syntax_error("Missing '))'");
    // Here-document bodies run in a quoted state from start to end, so for them this is no error.
    // Inside old-style backquotes it is not reported either.
    if (syntax != SYN_BASE && !in_old_backquote && !heredoc)
        report_syntax_error("Unterminated quoted string");
    if (varnest != 0) {
        start_line = input_line;
        report_syntax_error("Missing '}'");
    }
    put('\0');
    if (!heredoc && (c == '<' || c == '>') && !quoted) {
        // In 2>file the digit is the operator's descriptor, while in 12>file the "12" stays a
        // word. The digit must be read before new_node is called, because the text was never taken
        // and its bytes are reused.
        size_t len = out - stack_next - 1;
        if (len == 0 || (len == 1 && is_digit(stack_next[0]))) {
            // A redirection operator.
            int fd = len ? stack_next[0] - '0' : -1;
            node* r;
            int c2 = input_getc();
            if (c == '>') {
                int kind = NODE_OUT;
                if (c2 == '>')
                    kind = NODE_APPEND;
                else if (c2 == '|')
                    kind = NODE_OUT_CLOBBER;
                else if (c2 == '&')
                    kind = NODE_DUP_OUT;
                else
                    input_ungetc();
                r = new_node(kind);
                // Output operators default to descriptor 1, input operators to 0; a leading digit
                // replaces that below.
                r->fd = 1;
            } else {
                int kind = NODE_IN;
                if (c2 == '&')
                    kind = NODE_DUP_IN;
                else if (c2 == '>')
                    kind = NODE_IN_OUT;
                else if (c2 == '<') {
                    kind = NODE_HEREDOC;
                    auto* h = static_cast<heredoc_rec*>(stack_alloc(sizeof(heredoc_rec)));
                    h->next = nullptr;
                    h->strip_tabs = 0;
                    int c3 = input_getc();
                    if (c3 == '-')
                        h->strip_tabs = 1;
                    else
                        input_ungetc();
                    r = new_node(kind);
                    r->fd = 0;
                    h->redir = r;
                    // The list field carries the record until parse_redirection_target has read
                    // the marker.
                    r->list = reinterpret_cast<node_list*>(h);
                    if (fd >= 0)
                        r->fd = fd;
                    redir_node = r;
                    return TOK_REDIR;
                } else
                    input_ungetc();
                r = new_node(kind);
                r->fd = 0;
            }
            if (fd >= 0)
                r->fd = fd;
            redir_node = r;
            return TOK_REDIR;
        }
    }
    if (!heredoc || !ended_by_marker) {
        // The character that ended the word goes back so that lex_token sees the operator, blank
        // or newline next. After an end marker there is nothing to return.
        if (!(heredoc && c == END_OF_INPUT))
            input_ungetc();
    }
    word_text = stack_take_string(out);
    word_quoted = quoted;
    word_backquotes = bq;
    return TOK_WORD;
}

// A fresh reader for each word lets a substitution lex its inner words without disturbing the
// outer one.
static int lex_word(int c, int syntax, const char* marker, int strip_tabs)
{
    word_reader r;
    return r.read(c, syntax, marker, strip_tabs);
}

// Delivers raw tokens: keywords and aliases still come out as TOK_WORD, and next_token sorts them
// out.
static int lex_token()
{
    if (token_pushed_back) {
        token_pushed_back = 0;
        return last_token;
    }
    if (need_prompt) {
        choose_prompt(2);
        need_prompt = 0;
    }
    // Error messages print this line, so they name the line on which the latest token began.
    start_line = input_line;
    for (;;) {
        int c = input_getc();
        switch (c) {
        case ' ':
        case '\t':
        case END_OF_ALIAS:
            continue;
        // Reached just at the start of a token, so the "#" in a#b is ordinary. The newline goes
        // back and becomes a token of its own.
        case '#':
            while ((c = input_getc()) != '\n' && c != END_OF_INPUT)
                ;
            input_ungetc();
            continue;
        case '\\': {
            int c2 = input_getc();
            if (c2 == '\n') {
                ++input_line;
                start_line = input_line;
                if (prompting)
                    choose_prompt(2);
                continue;
            }
            // Not a continuation: the second character goes back and the word reader handles the
            // backslash itself.
            input_ungetc();
            return last_token = lex_word('\\', SYN_BASE, nullptr, 0);
        }
        case '\n':
            ++input_line;
            need_prompt = prompting;
            return last_token = TOK_NEWLINE;
        case END_OF_INPUT:
            return last_token = TOK_EOF;
        case '&':
            if (input_getc() == '&')
                return last_token = TOK_AND_IF;
            input_ungetc();
            return last_token = TOK_AMP;
        case '|':
            if (input_getc() == '|')
                return last_token = TOK_OR_IF;
            input_ungetc();
            return last_token = TOK_PIPE;
        case ';':
            if (input_getc() == ';')
                return last_token = TOK_DSEMI;
            input_ungetc();
            return last_token = TOK_SEMI;
        case '(':
            return last_token = TOK_LPAREN;
        case ')':
            return last_token = TOK_RPAREN;
        default:
            return last_token = lex_word(c, SYN_BASE, nullptr, 0);
        }
    }
}

static node* make_word_node()
{
    node* w = new_node(NODE_WORD);
    w->text = word_text;
    w->list = word_backquotes;
    return w;
}

// Reads the bodies of the pending here-documents, in order.
static void read_heredocs()
{
    heredoc_rec* h = pending_heredocs;
    // The queue is emptied first, because a command substitution in a body may bring
    // here-documents of its own.
    pending_heredocs = nullptr;
    int saved_prompting = prompting;
    for (; h; h = h->next) {
        if (prompting)
            choose_prompt(2);
        // parse_redirection_target has already turned those with an unquoted marker into
        // NODE_HEREDOC_EXPAND, so what is still NODE_HEREDOC is literal.
        int literal = h->redir->kind == NODE_HEREDOC;
        int c = input_getc();
        lex_word(c, literal ? SYN_SQUOTE : SYN_DQUOTE, h->marker, h->strip_tabs);
        h->redir->b = make_word_node();
    }
    prompting = saved_prompting;
}

// Works on a token from lex_token according to check_flags and starts over when an alias was
// replaced. Keywords are tested before aliases, so an alias cannot hide a keyword where one is
// expected.
static int next_token()
{
    int flags = check_flags;
    int t;
    for (;;) {
        t = lex_token();
        // An alias whose text ends in a blank has the next word checked too; its text
        // is popped while that word is being read.
        if (need_check_alias_next) {
            flags |= CHECK_ALIAS;
            need_check_alias_next = 0;
        }
        if (flags & CHECK_SKIP_NEWLINES) {
            while (t == TOK_NEWLINE) {
                // The bodies begin right after the newline and must be read before any further
                // token, or they would be parsed as commands.
                if (pending_heredocs)
                    read_heredocs();
                t = lex_token();
            }
        }
        if (t != TOK_WORD || word_quoted)
            break;
        if (flags & CHECK_KEYWORD) {
            int k = keyword_lookup(word_text);
            if (k) {
                // last_token is changed as well, so that a pushed-back keyword returns as a
                // keyword and error messages name it.
                t = last_token = k;
                break;
            }
        }
        if (flags & CHECK_ALIAS) {
            alias_rec* a = alias_lookup(word_text, 1);
            if (a) {
                // An alias with empty text just removes the word. Nothing is pushed, since refill
                // looks at the byte before the end of the text and an empty one has none.
                if (a->value[0])
                    input_push_string(a->value, a);
                continue;
            }
        }
        break;
    }
    check_flags = 0;
    return t;
}

// Looks without consuming. The flags set by the caller are used up, but a keyword found here stays
// in last_token for the replay.
static bool peek_list_end()
{
    int t = next_token();
    token_pushed_back = 1;
    return token_ends_list[t];
}

static node* parse_command_node();

// A single command is returned as it is; two or more are collected in a pipeline node. A leading
// "!" covers the whole pipeline, so "! a | b" becomes NOT over a and b.
static node* parse_pipeline()
{
    int negate = 0;
    if (next_token() == TOK_BANG) {
        negate = 1;
        // Reading "!" cleared the flags, so the command word after it needs them again.
        check_flags = CHECK_ALIAS | CHECK_KEYWORD;
    } else {
        token_pushed_back = 1;
    }
    node* n = parse_command_node();
    if (next_token() == TOK_PIPE) {
        node* p = new_node(NODE_PIPELINE);
        auto* cell = static_cast<node_list*>(stack_alloc(sizeof(node_list)));
        cell->n = n;
        cell->next = nullptr;
        p->list = cell;
        do {
            check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_SKIP_NEWLINES;
            auto* c2 = static_cast<node_list*>(stack_alloc(sizeof(node_list)));
            c2->next = nullptr;
            c2->n = parse_command_node();
            cell->next = c2;
            cell = c2;
        } while (next_token() == TOK_PIPE);
        n = p;
    }
    // The token that did not continue the pipeline is left for the caller.
    token_pushed_back = 1;
    if (negate) {
        node* x = new_node(NODE_NOT);
        x->a = n;
        n = x;
    }
    return n;
}

// "&&" and "||" bind equally and group to the left: a && b || c becomes OR(AND(a, b), c).
static node* parse_and_or()
{
    node* n1 = parse_pipeline();
    for (;;) {
        int t = next_token();
        int kind;
        if (t == TOK_AND_IF)
            kind = NODE_AND;
        else if (t == TOK_OR_IF)
            kind = NODE_OR;
        else {
            token_pushed_back = 1;
            return n1;
        }
        check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_SKIP_NEWLINES;
        node* n2 = parse_pipeline();
        node* x = new_node(kind);
        x->a = n1;
        x->b = n2;
        n1 = x;
    }
}

// Mode 1 reads one complete command line and returns at its newline. Modes 0 and 2 run across
// newlines up to a token that ends lists, which is left pushed back; mode 2 may also be empty and
// then returns null, whereas mode 0 needs a command.
static node* parse_list(int mode)
{
    node* n1 = nullptr;
    check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_SKIP_NEWLINES;
    if (mode == 2 && peek_list_end())
        return nullptr;
    for (;;) {
        node* n2 = parse_and_or();
        int t = next_token();
        if (t == TOK_AMP) {
            // A pipeline is marked in its own fd field and a redirected command changes kind in
            // place; anything else gets a background node around it.
            if (n2->kind == NODE_PIPELINE) {
                n2->fd = 1;
            } else if (n2->kind == NODE_REDIRECTED) {
                n2->kind = NODE_BACKGROUND;
            } else {
                node* b = new_node(NODE_BACKGROUND);
                b->a = n2;
                n2 = b;
            }
        }
        if (!n1) {
            n1 = n2;
        } else {
            // Sequences lean left: a; b; c becomes SEQUENCE(SEQUENCE(a, b), c).
            node* s = new_node(NODE_SEQUENCE);
            s->a = n1;
            s->b = n2;
            n1 = s;
        }
        bool sep = t == TOK_AMP || t == TOK_SEMI;
        if (sep)
            t = next_token();
        if (t == TOK_NEWLINE) {
            if (pending_heredocs)
                read_heredocs();
            if (mode == 1)
                return n1;
        } else if (t == TOK_EOF) {
            // With the input at its end, the bodies still waiting come out empty.
            if (pending_heredocs)
                read_heredocs();
            else
                token_pushed_back = 1;
            return n1;
        } else if (!sep) {
            // Without a separator the list is over. At the top level a token such as ")" has no
            // owner and is an error; otherwise the caller checks it.
            if (mode == 1)
                syntax_expect(-1);
            token_pushed_back = 1;
            return n1;
        } else {
            token_pushed_back = 1;
        }
        check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_SKIP_NEWLINES;
        // A separator may be the last thing in a list, as before "done" or ")". At the top level
        // such a word is a stray one, and only end of input is accepted.
        if (peek_list_end()) {
            if (mode == 1 && last_token != TOK_EOF)
                syntax_expect(-1);
            return n1;
        }
    }
}

static void expect(int t)
{
    if (next_token() != t)
        syntax_expect(t);
}

// Reads the word after the operator and completes the node. A here-document is queued with its
// marker, a descriptor copy gets its number, and other kinds keep the word in b.
static node* parse_redirection_target(node* r)
{
    if (next_token() != TOK_WORD)
        syntax_expect(-1);
    if (r->kind == NODE_HEREDOC) {
        auto* h = reinterpret_cast<heredoc_rec*>(r->list);
        r->list = nullptr;
        // Quoting in the marker makes the body literal; without it the body is expanded.
        if (!word_quoted)
            r->kind = NODE_HEREDOC_EXPAND;
        // The marker must be plain text: no expansion, not empty, under 80 bytes.
        const char* t = word_text;
        for (const char* p = t; *p; ++p) {
            // The byte behind an escape is plain text even if it looks like a mark.
            if (*p == MARK_ESC) {
                if (p[1])
                    ++p;
                continue;
            }
            if (*p == MARK_VAR || *p == MARK_BACKQ || *p == MARK_BACKQ_QUOTED || *p == MARK_ARITH ||
                *p == MARK_ENDVAR || *p == MARK_ENDARITH)
                report_syntax_error("Illegal eof marker for << redirection");
        }
        char* m = unescape_copy(t);
        if (!*m || std::strlen(m) >= 80)
            report_syntax_error("Illegal eof marker for << redirection");
        h->marker = m;
        // Appended at the end, because the bodies follow in the order of their operators.
        heredoc_rec** pp = &pending_heredocs;
        while (*pp)
            pp = &(*pp)->next;
        *pp = h;
        return r;
    }
    // dupfd holds a digit's value, -1 for "-", or -2 when the target is something else; then the
    // word stays in b to be worked out later.
    if (r->kind == NODE_DUP_IN || r->kind == NODE_DUP_OUT) {
        const char* t = word_text;
        if (is_digit(t[0]) && t[1] == '\0') {
            r->dupfd = t[0] - '0';
            return r;
        }
        if (t[0] == '-' && t[1] == '\0') {
            r->dupfd = -1;
            return r;
        }
        r->dupfd = -2;
    }
    r->b = make_word_node();
    return r;
}

static bool is_assignment_word(const char* t)
{
    const char* e = end_of_name(t);
    return e != t && *e == '=';
}

// Collects assignments in a, arguments in b and redirections in c. Each list has a tail pointer,
// so its elements keep the order of the source, however the three are mixed.
static node* parse_simple_command()
{
    node* n = new_node(NODE_COMMAND);
    node** args_tail = &n->b;
    node** assigns_tail = &n->a;
    node** redirs_tail = &n->c;
    int nargs = 0;
    int alias_on = 1;
    for (;;) {
        // Aliases are looked up until the first argument has been read, also after assignments and
        // redirections. Keywords are not, so "if" after an assignment is an ordinary word.
        check_flags = alias_on ? CHECK_ALIAS : 0;
        int t = next_token();
        if (t == TOK_WORD) {
            // Words of the form name=value are assignments only in front of the command name: in
            // "echo x=1" the last word is an argument.
            if (alias_on && nargs == 0 && is_assignment_word(word_text)) {
                *assigns_tail = make_word_node();
                assigns_tail = &(*assigns_tail)->next;
                continue;
            }
            *args_tail = make_word_node();
            args_tail = &(*args_tail)->next;
            ++nargs;
            alias_on = 0;
            continue;
        }
        if (t == TOK_REDIR) {
            node* r = redir_node;
            *redirs_tail = parse_redirection_target(r);
            redirs_tail = &r->next;
            continue;
        }
        // One plain word followed by "(" is a function definition; with assignments or
        // redirections before it, the parenthesis is left to the caller. Names of special builtins
        // are refused.
        if (t == TOK_LPAREN && nargs == 1 && !n->a && !n->c) {
            const char* name = n->b->text;
            const builtin_entry* b = builtin_lookup(name);
            if (!is_valid_name(name) || (b && (builtin_flags(b) & BUILTIN_SPECIAL)))
                report_syntax_error("Bad function name");
            expect(TOK_RPAREN);
            check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_SKIP_NEWLINES;
            node* f = new_node(NODE_FUNCTION);
            f->text = const_cast<char*>(name);
            f->a = parse_command_node();
            return f;
        }
        token_pushed_back = 1;
        break;
    }
    return n;
}

// The encoded word standing for "$@" in double quotes.
static node* quoted_all_params_word()
{
    static const char text[] = {MARK_QUOTE, MARK_VAR, static_cast<char>(SUB_NORMAL | SUB_QUOTED), '@', '=',
                                MARK_QUOTE, '\0'};
    node* w = new_node(NODE_WORD);
    w->text = stack_copy_string(text);
    return w;
}

// The first token selects the form. Simple commands return directly, having gathered their own
// redirections; compound ones continue to the loop at the end. The guard counts each level of
// nesting.
static node* parse_command_node()
{
    depth_guard depth;
    node* n;
    int t = next_token();
    switch (t) {
    case TOK_IF: {
        n = new_node(NODE_IF);
        n->a = parse_list(0);
        expect(TOK_THEN);
        n->b = parse_list(0);
        // Each elif becomes an if node in the else link of the one before, so "if a; then b; elif
        // c; then d; else e; fi" gives IF(a, b, IF(c, d, e)), closed by one "fi".
        node* tail = n;
        while ((t = next_token()) == TOK_ELIF) {
            node* e = new_node(NODE_IF);
            e->a = parse_list(0);
            expect(TOK_THEN);
            e->b = parse_list(0);
            tail->c = e;
            tail = e;
        }
        if (t == TOK_ELSE) {
            tail->c = parse_list(0);
            t = next_token();
        }
        if (t != TOK_FI)
            syntax_expect(TOK_FI);
        break;
    }
    case TOK_WHILE:
    case TOK_UNTIL:
        n = new_node(t == TOK_WHILE ? NODE_WHILE : NODE_UNTIL);
        n->a = parse_list(0);
        expect(TOK_DO);
        n->b = parse_list(0);
        expect(TOK_DONE);
        break;
    case TOK_FOR: {
        if (next_token() != TOK_WORD || word_quoted || !is_valid_name(word_text))
            report_syntax_error("Bad for loop variable");
        n = new_node(NODE_FOR);
        n->text = word_text;
        check_flags = CHECK_ALIAS | CHECK_KEYWORD;
        t = next_token();
        if (t == TOK_IN) {
            node** tail = &n->a;
            // No flags are set here, so keywords count as plain words: "for x in do" loops over
            // the word "do".
            while (next_token() == TOK_WORD) {
                *tail = make_word_node();
                tail = &(*tail)->next;
            }
            if (last_token != TOK_NEWLINE && last_token != TOK_SEMI)
                syntax_expect(-1);
        } else {
            // Without "in" the loop runs over the positional parameters. A separator after the
            // name is swallowed, while the "do" in "for x do" is returned for the check below.
            n->a = quoted_all_params_word();
            if (t != TOK_NEWLINE && t != TOK_SEMI)
                token_pushed_back = 1;
        }
        check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_SKIP_NEWLINES;
        expect(TOK_DO);
        n->b = parse_list(0);
        expect(TOK_DONE);
        break;
    }
    case TOK_CASE: {
        if (next_token() != TOK_WORD)
            syntax_expect(TOK_WORD);
        n = new_node(NODE_CASE);
        n->a = make_word_node();
        // Aliases are left out so that case patterns are not replaced; "in" and "esac" are still
        // recognized.
        check_flags = CHECK_KEYWORD | CHECK_SKIP_NEWLINES;
        expect(TOK_IN);
        node** items = &n->b;
        check_flags = CHECK_KEYWORD | CHECK_SKIP_NEWLINES;
        t = next_token();
        while (t != TOK_ESAC) {
            node* item = new_node(NODE_CASE_ITEM);
            // The word after an optional "(" is read without flags, so "(esac)" can be a pattern.
            if (t == TOK_LPAREN)
                t = next_token();
            node** pats = &item->a;
            for (;;) {
                if (t != TOK_WORD)
                    syntax_expect(TOK_WORD);
                *pats = make_word_node();
                pats = &(*pats)->next;
                t = next_token();
                if (t != TOK_PIPE)
                    break;
                t = next_token();
            }
            if (t != TOK_RPAREN)
                syntax_expect(TOK_RPAREN);
            // Mode 2, since an item may have no commands. The ";;" may be missing after the last
            // item, where "esac" follows directly.
            item->b = parse_list(2);
            *items = item;
            items = &item->next;
            t = next_token();
            if (t == TOK_ESAC)
                break;
            if (t != TOK_DSEMI)
                syntax_expect(TOK_DSEMI);
            check_flags = CHECK_KEYWORD | CHECK_SKIP_NEWLINES;
            t = next_token();
        }
        break;
    }
    case TOK_LPAREN:
        n = new_node(NODE_SUBSHELL);
        n->a = parse_list(0);
        expect(TOK_RPAREN);
        break;
    case TOK_LBRACE:
        // Braces get no node of their own; the list inside stands for the group.
        n = parse_list(0);
        expect(TOK_RBRACE);
        break;
    case TOK_WORD:
    case TOK_REDIR:
        // The token goes back so that parse_simple_command handles the first word in the same loop
        // as the others.
        token_pushed_back = 1;
        return parse_simple_command();
    default:
        syntax_expect(-1);
    }
    // Redirections after a compound command.
    node* redirs = nullptr;
    node** tail = &redirs;
    for (;;) {
        check_flags = CHECK_ALIAS | CHECK_KEYWORD;
        if (next_token() != TOK_REDIR)
            break;
        node* r = redir_node;
        *tail = parse_redirection_target(r);
        tail = &r->next;
    }
    token_pushed_back = 1;
    if (redirs) {
        // A subshell has room for redirections in c. Other compound commands use that field
        // otherwise or not at all, so they are wrapped in a node that carries the list.
        if (n && n->kind == NODE_SUBSHELL) {
            n->c = redirs;
        } else {
            node* r = new_node(NODE_REDIRECTED);
            r->a = n;
            r->c = redirs;
            n = r;
        }
    }
    return n;
}

// Clears what an exception can leave half done. A queued here-document is dropped, not freed,
// since its record belongs to the shell stack; left in place, it would be read as part of a later
// command.
void parser_reset()
{
    token_pushed_back = 0;
    check_flags = 0;
    need_check_alias_next = 0;
    pending_heredocs = nullptr;
    need_prompt = 0;
    parse_depth = 0;
    in_old_backquote = 0;
}

// Reads one complete command. Returns PARSE_EOF at the end of input, null for an empty line,
// otherwise the tree, which lives on the shell stack until the caller restores it.
node* parse_command(int interactive)
{
    token_pushed_back = 0;
    pending_heredocs = nullptr;
    prompting = interactive;
    if (interactive)
        choose_prompt(1);
    need_prompt = 0;
    int t = next_token();
    if (t == TOK_EOF)
        return PARSE_EOF;
    if (t == TOK_NEWLINE)
        return nullptr;
    // The first word is looked at again: parse_list sets the flags, and next_token then checks the
    // same word_text for keywords and aliases.
    token_pushed_back = 1;
    return parse_list(1);
}

// ---------------------------------------------------------------- job-listing text

static constinit char* jt_out = nullptr;

// Both helpers store the returned position, because the text may move while it grows.
static void jt_put(const char* s) { jt_out = stack_put_string(s, jt_out); }
static void jt_putc(int c) { jt_out = stack_put_char(c, jt_out); }

// Decodes an encoded word; returns the position after the MARK_ENDVAR that ended it (or
// at its NUL).
static const char* jt_word(const char* p, bool* dq)
{
    for (;;) {
        char c = *p++;
        switch (c) {
        case '\0':
            // Stays on the NUL, so that an enclosing call working on an operand stops there too.
            return p - 1;
        case MARK_ENDVAR:
            return p;
        case MARK_ESC:
            if (!*p)
                return p;
            c = *p++;
            break;
        case MARK_QUOTE:
            *dq = !*dq;
            jt_putc('"');
            continue;
        case MARK_BACKQ:
            jt_put("$(...)");
            continue;
        case MARK_BACKQ_QUOTED:
            jt_put("\"$(...)\"");
            continue;
        case MARK_ARITH:
            jt_put("$((");
            // Steps over the byte in which parse_dollar noted the quoting.
            if (*p)
                ++p;
            continue;
        case MARK_ENDARITH:
            jt_put("))");
            continue;
        case MARK_VAR: {
            int sub = static_cast<unsigned char>(*p++);
            bool quoted = sub & SUB_QUOTED;
            bool opened = false;
            // If the expansion's quoting differs from the state of the text around it, a quote
            // mark goes before and after it, so the surrounding state is the same again
            // afterwards.
            if (quoted != *dq) {
                jt_putc('"');
                opened = true;
            }
            int type = sub & SUB_TYPE;
            jt_put(type == SUB_LENGTH ? "${#" : "${");
            while (*p && *p != '=')
                jt_putc(*p++);
            if (*p)
                ++p;
            if (type != SUB_NORMAL && type != SUB_LENGTH) {
                // Indexed by the type value, so the order must follow the SUB_ numbering.
                static const char* const ops[] = {"", "", "-", "+", "?", "=", "%", "%%", "#", "##"};
                if (sub & SUB_COLON)
                    jt_putc(':');
                jt_put(ops[type]);
                bool inner = quoted;
                // The operand may hold further expansions; the recursive call returns just behind
                // its MARK_ENDVAR.
                p = jt_word(p, &inner);
            } else if (type == SUB_LENGTH) {
                while (*p && *p != MARK_ENDVAR)
                    ++p;
                if (*p)
                    ++p;
            }
            jt_put(opened ? "}\"" : "}");
            continue;
        }
        default:
            break;
        }
        // These are shown with a backslash to set them apart from the quote marks and expansions
        // that the listing itself writes.
        if (c == '"' || c == '$' || c == '\'' || c == '\\')
            jt_putc('\\');
        jt_putc(c);
    }
}

static void jt_words(const node* w, const char* sep)
{
    for (bool first = true; w; w = w->next, first = false) {
        if (!first)
            jt_put(sep);
        bool dq = false;
        jt_word(w->text, &dq);
        // Closes a quotation that the word left open, so that it does not run into the next one.
        if (dq)
            jt_putc('"');
    }
}

static void jt_node(const node* n);

static void jt_redirs(const node* r)
{
    // Indexed by the distance from NODE_OUT; the node kinds for redirections must keep this order.
    static const char* const ops[] = {">", ">|", "<", "<>", ">>", ">&", "<&"};
    for (; r; r = r->next) {
        jt_putc(' ');
        if (r->kind == NODE_HEREDOC || r->kind == NODE_HEREDOC_EXPAND) {
            jt_put("<<...");
            continue;
        }
        // The descriptor is shown even when it is the default: >f appears as 1>f.
        jt_putc('0' + r->fd);
        jt_put(ops[r->kind - NODE_OUT]);
        if (r->kind == NODE_DUP_IN || r->kind == NODE_DUP_OUT) {
            // -2 stands for a target still kept as a word, another negative value for closing,
            // shown as "-".
            if (r->b && r->dupfd == -2)
                jt_words(r->b, "");
            else if (r->dupfd < 0)
                jt_putc('-');
            else
                jt_putc('0' + r->dupfd);
        } else if (r->b) {
            jt_words(r->b, "");
        }
    }
}

// Lists nest one level per command, so a long one would make a deep recursion here; the
// listing shows the first levels and "..." for the rest.
static constinit int jt_depth = 0;
// The destructor also runs when growing the text throws, so the depth is right for the next
// listing.
struct jt_depth_guard {
    jt_depth_guard() { ++jt_depth; }
    ~jt_depth_guard() { --jt_depth; }
};

static void jt_node(const node* n)
{
    if (!n)
        return;
    jt_depth_guard depth;
    // Since sequences lean left, the "..." of a very long list stands for its earliest commands.
    if (jt_depth > 100) {
        jt_put("...");
        return;
    }
    switch (n->kind) {
    case NODE_COMMAND:
        // Assignments in a are not listed, so "x=1 cmd" appears as "cmd".
        jt_words(n->b, " ");
        jt_redirs(n->c);
        break;
    case NODE_PIPELINE:
        for (node_list* l = n->list; l; l = l->next) {
            jt_node(l->n);
            if (l->next)
                jt_put(" | ");
        }
        break;
    // Shown as the inner command, without "&" or the redirections attached to the wrapper.
    case NODE_BACKGROUND:
    case NODE_REDIRECTED:
        jt_node(n->a);
        break;
    case NODE_SUBSHELL:
        jt_putc('(');
        jt_node(n->a);
        jt_putc(')');
        break;
    case NODE_AND:
    case NODE_OR:
    case NODE_SEQUENCE:
        jt_node(n->a);
        jt_put(n->kind == NODE_AND ? " && " : n->kind == NODE_OR ? " || " : "; ");
        jt_node(n->b);
        break;
    // An elif is an if node in the else link, so it is listed as "else if" with a "fi" of its own.
    case NODE_IF:
        jt_put("if ");
        jt_node(n->a);
        jt_put("; then ");
        jt_node(n->b);
        if (n->c) {
            jt_put("; else ");
            jt_node(n->c);
        }
        jt_put("; fi");
        break;
    case NODE_WHILE:
    case NODE_UNTIL:
        jt_put(n->kind == NODE_WHILE ? "while " : "until ");
        jt_node(n->a);
        jt_put("; do ");
        jt_node(n->b);
        jt_put("; done");
        break;
    case NODE_FOR:
        jt_put("for ");
        jt_put(n->text);
        jt_put(" in ");
        jt_words(n->a, " ");
        jt_put("; do ");
        jt_node(n->b);
        jt_put("; done");
        break;
    case NODE_CASE:
        jt_put("case ");
        jt_words(n->a, "");
        jt_put(" in ");
        for (const node* item = n->b; item; item = item->next) {
            if (item->a) {
                // Only the first pattern of an item is listed.
                bool dq = false;
                jt_word(item->a->text, &dq);
            }
            jt_put(") ");
            jt_node(item->b);
            jt_put(";; ");
        }
        jt_put("esac");
        break;
    case NODE_FUNCTION:
        jt_put(n->text);
        jt_put("() { ... }");
        break;
    case NODE_NOT:
        jt_putc('!');
        jt_node(n->a);
        break;
    case NODE_WORD:
        jt_words(n, "");
        break;
    default:
        break;
    }
}

// The text is built on the shell stack and is valid until the stack is restored past it. No other
// unfinished string may be open there during the call.
char* job_text(const node* n)
{
    jt_out = stack_string_start();
    jt_node(n);
    jt_out = stack_put_char('\0', jt_out);
    return stack_take_string(jt_out);
}
