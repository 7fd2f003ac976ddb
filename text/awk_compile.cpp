// The awk compiler: tokens to a tree of instruction nodes by operator priorities,
// chained with jumps into the BEGIN, main-rule and END sequences and the bodies of the
// user functions.
#include <cstdlib>
#include <cstring>

#include "common/escape.h"
#include "common/xfuncs.h"
#include "text/awk.h"
#include "text/awk_lex.h"

namespace {

// A place that receives a node later: the next node appended, or a jump target.
struct slot_list {
    // Holds addresses of node pointers rather than nodes, so filling a slot writes straight into
    // some node's next or b, a head pointer, or a local variable.
    awk_node*** slots;
    int count;
    int capacity;
};

// Keeps the address, not the pointer's value. Whatever holds the slot must stay in place until
// append fills it; nodes are allocated one by one and never move, and a local such as top must be
// filled before its function returns.
void add_slot(slot_list* l, awk_node** slot)
{
    // Capacity grows 0, 4, 12, 28, so a zeroed list is a valid empty one and needs no setup.
    if (l->count == l->capacity) {
        l->capacity = l->capacity * 2 + 4;
        l->slots = static_cast<awk_node***>(xrealloc(l->slots, l->capacity * sizeof *l->slots));
    }
    l->slots[l->count++] = slot;
}

// The sequence being compiled: its first node, the places waiting for the next node, and
// the program-text name its last node ran under.
struct sequence {
    // Also tells awk_compile_source which interpreter its static sequences belong to.
    awk_node** head;
    // Usually the last node's next, plus the jumps whose label was placed here. What is still
    // waiting when compiling stops keeps its null and so ends the sequence.
    slot_list waiting;
    const char* source;
};

// The lists are locals of the statement function that compiles the loop, so an entry is valid only
// from push_loop until that function lowers loop_count.
struct loop {
    slot_list* breaks;     // to the node after the loop
    slot_list* continues;  // to the next step (when the target is not yet compiled)
    awk_node* continue_at; // or this node
    // Makes a break carry AWK_BREAK_WALK, because leaving a walk takes more than a jump.
    bool walk;             // a for-in walk: break ends the walk
};

struct compiler {
    // Made at the first parameter met in the program, then cleared and used again for later
    // functions.
    awk_table* params;  // parameter names of the function being compiled, to their index
    int param_count;
    bool in_function;
    // Must be set before anything is appended; a function body swaps in its own sequence and puts
    // the outer one back.
    sequence* seq;
    loop* loops;
    int loop_count;
    int loop_capacity;
};

constinit compiler compiler_state{};
constinit compiler* cc = &compiler_state;

// Line and purity are taken at the moment of the call. A caller that has already read further
// tokens sets line itself, and one that fills a or b afterwards must set pure itself.
awk_node* new_node(uint32_t word, awk_node* a = nullptr, awk_node* b = nullptr)
{
    auto* n = static_cast<awk_node*>(xcalloc(1, sizeof(awk_node)));
    n->word = word;
    n->a = a;
    n->b = b;
    n->line = awk_lex->token_line;
    // Looks at the two direct children only, so for a list linked by next it sees just the first
    // member; list_pure covers the rest.
    n->pure = (!a || a->pure) && (!b || b->pure);
    return n;
}

// Links n into the places that wait, then leaves n's own next as the one waiting place. A jump
// also leaves its next waiting, which does no harm since an untested jump does not fall through.
void append(awk_node* n)
{
    sequence* s = cc->seq;
    // Compares pointers, not text. When the name has changed, a node carrying the new one goes in
    // ahead of n, so errors at run time can be tied to the right source.
    if (s->source != awk_g->source) {
        // Set before the nested append, which would otherwise find the same difference and recurse
        // without end.
        s->source = awk_g->source;
        awk_node* name = new_node(awk_word(0, 0, AWK_C_SOURCE, 0));
        name->u.source = awk_g->source;
        append(name);
    }
    for (int i = 0; i < s->waiting.count; ++i)
        *s->waiting.slots[i] = n;
    // Only the count is reset; the buffer is kept for the next round.
    s->waiting.count = 0;
    add_slot(&s->waiting, &n->next);
}

// The targets of a label get the next node appended.
void place(slot_list* label)
{
    // Nothing is linked yet: the slots move to the waiting list, so several labels placed in a row
    // all reach the same next node. Emptying the label lets it be placed again without effect.
    for (int i = 0; i < label->count; ++i)
        add_slot(&cc->seq->waiting, label->slots[i]);
    free(label->slots);
    *label = {};
}

uint32_t read(uint32_t expected) { return awk_read_token(expected); }

// Decides what may stand left of an assignment or beside ++ and --: variables, NF, array elements,
// parameters and fields, but not constants, which share the variable class.
bool is_lvalue(awk_node* n)
{
    unsigned c = awk_class(n);
    return (c == AWK_C_VAR && awk_detail(n) != AWK_V_CONSTANT) || c == AWK_C_PARAM
        || c == AWK_C_FIELD;
}

int param_index(const char* name)
{
    // The table does not exist until some function has declared a parameter.
    awk_item* it = cc->params ? awk_table_find(cc->params, name) : nullptr;
    return it ? static_cast<int>(it->value.number) : -1;
}

// An empty list counts as pure, so a builtin called without arguments can still be pure.
bool list_pure(awk_node* n)
{
    for (; n; n = n->next)
        if (!n->pure)
            return false;
    return true;
}

awk_node* expression(uint32_t terminators, unsigned limit);

// Expressions separated by commas up to a token of close (consumed); count receives the
// number of expressions.
awk_node* expression_list(uint32_t close, int* count, bool allow_empty)
{
    awk_node* first = nullptr;
    // Members are chained through next, the same link that statements use for control flow. That
    // works because an expression is never appended itself; a statement node holds it.
    awk_node** tail = &first;
    int n = 0;
    if (allow_empty) {
        // An empty list ends here with its closing token consumed, as in f(). Otherwise the token
        // read was the start of the first expression and goes back.
        if (read(close | AWK_T_OPERAND) & close) {
            *count = 0;
            return nullptr;
        }
        awk_push_back_token();
    }
    for (;;) {
        awk_node* e = awk_compile_expression(close | AWK_T_COMMA);
        *tail = e;
        tail = &e->next;
        ++n;
        if (read(close | AWK_T_COMMA) & close)
            break;
    }
    *count = n;
    return first;
}

// A list of subscripts: one expression, or a comma node joining several.
awk_node* subscript_of(awk_node* list, int count)
{
    // a[i] keeps the bare expression, while a[i, j] gets a comma node whose a is the list i, j.
    if (count == 1)
        return list;
    awk_node* c = new_node(awk_word(80, AWK_O_EVAL_LEFT | AWK_O_EVAL_RIGHT | AWK_O_TEXT_LEFT
                                           | AWK_O_TEXT_RIGHT, AWK_C_COMMA, 0), list);
    // new_node judged the first subscript alone, so a[1, i++] would have passed as pure.
    c->pure = list_pure(list);
    return c;
}

// A variable, parameter or array element (after its name token of class token).
awk_node* name_reference(uint32_t token)
{
    const char* name = awk_lex->string;
    // Parameters are looked up first, so inside a function they hide a global of the same name.
    int index = cc->in_function ? param_index(name) : -1;
    awk_node* n;
    if (index >= 0) {
        n = new_node(awk_word(0, 0, AWK_C_PARAM, 0));
        n->u.index = index;
    } else {
        // NF gets a detail of its own, so that using it can be told from using an ordinary global.
        n = new_node(awk_word(0, 0, AWK_C_VAR,
                              strcmp(name, "NF") == 0 ? AWK_V_NF : AWK_V_GLOBAL));
        // The lookup happens once, here. The node keeps the address of the table's value, so table
        // items must not move while the program exists.
        n->u.var = &awk_table_get(awk_g->globals, name)->value;
    }
    if (token == AWK_T_ARRAY) {
        int count;
        awk_node* list = expression_list(AWK_T_RBRACKET, &count, false);
        n->a = subscript_of(list, count);
        // The subscript hangs on the left side, and these flags ask for it to be evaluated and
        // taken as text.
        n->word |= awk_word(0, AWK_O_EVAL_LEFT | AWK_O_TEXT_LEFT, 0, 0);
        n->pure = n->a->pure;
        // A global changes its detail, held in the low seven bits, to element. A parameter keeps
        // its class and is known as an element by its non-null a.
        if (awk_class(n) == AWK_C_VAR)
            n->word = (n->word & ~0x7fu) | AWK_V_ELEMENT;
    }
    return n;
}

// An array name (of "in", delete, a for-in walk): a plain name.
awk_node* array_name()
{
    read(AWK_T_VARIABLE);
    return name_reference(AWK_T_VARIABLE);
}

awk_node* constant(awk_value* value)
{
    awk_node* n = new_node(awk_word(0, 0, AWK_C_VAR, AWK_V_CONSTANT));
    n->u.var = value;
    return n;
}

// The variable that may follow getline, or null.
awk_node* getline_target(uint32_t terminators)
{
    // A token that may follow a complete operand must be accepted too, because the target is
    // optional.
    uint32_t after = terminators | AWK_T_AFTER_OPERAND;
    uint32_t t = read(after);
    if (t & (AWK_T_VARIABLE | AWK_T_ARRAY))
        return name_reference(t);
    if (t == AWK_T_PREFIX && awk_word_class(awk_lex->word) == AWK_C_FIELD) {
        awk_node* n = new_node(awk_lex->word);
        // One below the priority of the field operator, so only tighter operators join the field
        // number and the rest of the line stays outside.
        n->a = expression(terminators, awk_word_priority(awk_lex->word) - 1);
        n->pure = false;
        return n;
    }
    // The token belongs to whatever follows getline, so the caller must find it unread.
    awk_push_back_token();
    return nullptr;
}

// One operand, with its prefix operators.
awk_node* operand(uint32_t terminators)
{
    uint32_t t = read(AWK_T_OPERAND);
    // Copied now, since reading the operands below overwrites the lexer's word.
    uint32_t word = awk_lex->word;
    awk_node* n;
    switch (t) {
    case AWK_T_NUMBER: {
        auto* v = static_cast<awk_value*>(xcalloc(1, sizeof(awk_value)));
        v->flags = AWK_NUM | AWK_ASSIGNED;
        v->number = awk_lex->number;
        return constant(v);
    }
    case AWK_T_STRING: {
        auto* v = static_cast<awk_value*>(xcalloc(1, sizeof(awk_value)));
        v->flags = AWK_ASSIGNED;
        v->text = zx_xstrdup(awk_lex->string);
        return constant(v);
    }
    case AWK_T_REGEX:
        n = new_node(awk_word(0, 0, AWK_C_REGEX, 0));
        n->u.re = awk_regex_new(awk_lex->string);
        return n;
    case AWK_T_LPAREN: {
        int count;
        awk_node* list = expression_list(AWK_T_RPAREN, &count, false);
        // Parentheses leave no node behind; grouping shows only in the shape of the tree. So (x)
        // is the variable node itself and still passes is_lvalue.
        if (count == 1)
            return list;
        // (a, b) in array, or the argument list of print
        n = subscript_of(list, count);
        return n;
    }
    case AWK_T_VARIABLE:
    case AWK_T_ARRAY:
        return name_reference(t);
    case AWK_T_FUNCTION: {
        awk_item* item = awk_table_get(awk_g->functions, awk_lex->string);
        // A call may come before the definition. Whichever is met first creates the record, and
        // function_definition later fills in that same record, which this node already points to.
        if (!item->value.link.payload) {
            auto* f = static_cast<awk_func*>(xcalloc(1, sizeof(awk_func)));
            f->name = item->name;
            item->value.link.payload = f;
        }
        n = new_node(awk_word(0, 0, AWK_C_CALL, 0));
        read(AWK_T_LPAREN);
        int count;
        n->a = expression_list(AWK_T_RPAREN, &count, true);
        n->u.fn = static_cast<awk_func*>(item->value.link.payload);
        // The body may not be compiled yet, so nothing can be assumed about its effects.
        n->pure = false;
        return n;
    }
    case AWK_T_BUILTIN: {
        n = new_node(word);
        uint32_t after = terminators | AWK_T_AFTER_OPERAND;
        int count = 0;
        // The parentheses are optional, as in a bare length. The token read instead goes back for
        // the expression loop.
        if (read(after) == AWK_T_LPAREN)
            n->a = expression_list(AWK_T_RPAREN, &count, true);
        else
            awk_push_back_token();
        // The number of arguments is kept for run time; it is 0 both for length and for length().
        n->u.index = count;
        // The builtins named here depend on their arguments alone, so their purity is that of the
        // list. The others are marked impure whatever their arguments are.
        switch (awk_word_detail(word)) {
        case B_LENGTH: case B_SUBSTR: case B_INDEX: case B_TOLOWER: case B_TOUPPER:
        case B_INT: case B_SQRT: case B_EXP: case B_LOG: case B_SIN: case B_COS: case B_ATAN2:
        case B_SPRINTF:
            n->pure = list_pure(n->a);
            break;
        default:
            n->pure = false;
        }
        return n;
    }
    case AWK_T_GETLINE: {
        n = new_node(word);
        // Target in a, source in b: the piped form in expression() uses the same layout.
        n->a = getline_target(terminators);
        uint32_t after = terminators | AWK_T_AFTER_OPERAND;
        if (read(after) == AWK_T_BINARY && awk_word_class(awk_lex->word) == AWK_C_COMPARE
            && awk_word_detail(awk_lex->word) == 2) {
            // getline < file: the name is made of what binds tighter than "|" getline
            n->b = expression(terminators, 36);
        } else {
            awk_push_back_token();
        }
        n->pure = false;
        return n;
    }
    case AWK_T_PREFIX: {
        unsigned priority = awk_word_priority(word);
        n = new_node(word);
        // The limit lies just under the operator's own priority, so looser operators after the
        // operand are left for the caller's loop.
        n->a = expression(terminators, priority - 1);
        if (awk_word_class(word) == AWK_C_UNARY) { // ++ and --
            // Can only be checked after the operand is compiled: ++x and ++$1 pass, ++5 does not.
            if (!is_lvalue(n->a))
                awk_unexpected();
            n->pure = false;
        } else {
            n->pure = n->a->pure;
        }
        return n;
    }
    default: // AWK_T_UNARY
        n = new_node(word);
        n->a = expression(terminators, awk_word_priority(word) - 1);
        n->pure = n->a->pure;
        return n;
    }
}

// An expression of operators with priorities up to limit; the token that ends it is
// pushed back.
awk_node* expression(uint32_t terminators, unsigned limit)
{
    // Nested parentheses and operators recurse through here, so deep program text uses up the
    // machine stack.
    awk_check_stack();
    // Operator precedence climbing: left grows by one operator per pass, and the right side is
    // compiled by a nested call with a limit. A smaller priority number binds tighter.
    awk_node* left = operand(terminators);
    for (;;) {
        uint32_t t = read(terminators | AWK_T_AFTER_OPERAND);
        uint32_t word = awk_lex->word;
        unsigned priority = awk_word_priority(word);
        // Terminators are tested first, so a token the caller waits for ends the expression even
        // if it could also be an operator.
        if ((t & terminators) || !(t & (AWK_T_BINARY | AWK_T_IN | AWK_T_PIPE | AWK_T_POSTFIX))) {
            if (!(t & terminators))
                awk_unexpected(); // an operand where an operator belongs
            awk_push_back_token();
            return left;
        }
        unsigned op_class = awk_word_class(word);
        // The operator is too loose for this level and goes back to the enclosing call. A colon
        // ends the expression at any limit, which is how the middle part of ?: stops.
        if (priority > limit || op_class == AWK_C_COLON) {
            awk_push_back_token();
            return left;
        }
        if (t == AWK_T_POSTFIX && !is_lvalue(left))
            awk_unexpected();
        // odd priorities group left to right, even ones right to left
        unsigned right_limit = priority & 1 ? priority - 1 : priority;
        // With priority 37 the right side gets limit 36, so a second operator of 37 stops it and
        // takes the finished node as its left. With priority 38 the limit stays 38, and the right
        // side absorbs the second operator.
        awk_node* n;
        switch (t) {
        case AWK_T_POSTFIX:
            n = new_node(word, left);
            n->pure = false;
            break;
        case AWK_T_IN:
            // The key, possibly a comma node for (i, j), goes in a and the array in b. Only the
            // key matters for purity.
            n = new_node(word, left, array_name());
            n->pure = left->pure;
            break;
        case AWK_T_PIPE:
            read(AWK_T_GETLINE);
            // The sides are swapped against the text: the command, written first, goes in b, and
            // the variable, which may be null, in a.
            n = new_node(word, getline_target(terminators), left);
            n->pure = false;
            break;
        default:
            if (op_class == AWK_C_CONDITIONAL) {
                awk_node* yes = expression(terminators | AWK_T_COMMA, 79);
                // The nested call pushed back the token that stopped it; it has to be the colon.
                read(AWK_T_BINARY);
                if (awk_word_class(awk_lex->word) != AWK_C_COLON)
                    awk_unexpected();
                // The condition node has room for two children, so the colon node carries both
                // branches: the yes part in a, the no part in b.
                awk_node* colon = new_node(awk_lex->word, yes);
                colon->b = expression(terminators, right_limit);
                colon->pure = yes->pure && colon->b->pure;
                n = new_node(word, left, colon);
                break;
            }
            if (op_class == AWK_C_ASSIGN || op_class == AWK_C_ARITH_ASSIGN) {
                if (!is_lvalue(left))
                    awk_unexpected();
                n = new_node(word, left, expression(terminators, right_limit));
                n->pure = false;
                break;
            }
            n = new_node(word, left, expression(terminators, right_limit));
            break;
        }
        left = n;
    }
}

void push_loop(slot_list* breaks, slot_list* continues, awk_node* continue_at, bool walk)
{
    if (cc->loop_count == cc->loop_capacity) {
        cc->loop_capacity = cc->loop_capacity * 2 + 4;
        // The array may move here, so a loop pointer must not be held across the compiling of a
        // nested statement.
        cc->loops = static_cast<loop*>(xrealloc(cc->loops, cc->loop_capacity * sizeof(loop)));
    }
    cc->loops[cc->loop_count++] = {breaks, continues, continue_at, walk};
}

// The end of a simple statement: ";", a line end, or before "}" or the end of the text.
void end_statement()
{
    // In { x = 1 } the brace ends the statement as well as the group, so it is left for group() to
    // read. The end of the text is likewise left for the main loop.
    if (read(AWK_T_STATEMENT_END) & (AWK_T_RBRACE | AWK_T_EOF))
        awk_push_back_token();
}

// While has a bit apart from the other statement words, because do_statement has to wait for it
// alone.
constexpr uint32_t statement_start = AWK_T_OPERAND | AWK_T_STATEMENT | AWK_T_WHILE
    | AWK_T_LBRACE | AWK_T_SEMICOLON | AWK_T_NEWLINE;

// The statements of a braced group after its "{", up to and with its "}".
void group()
{
    for (;;) {
        uint32_t t = read(statement_start | AWK_T_RBRACE);
        if (t == AWK_T_RBRACE)
            return;
        if (t & (AWK_T_NEWLINE | AWK_T_SEMICOLON))
            continue;
        awk_push_back_token();
        awk_compile_statement();
    }
}

// The body of if, while and for: one statement, perhaps empty.
void body()
{
    uint32_t t;
    while ((t = read(statement_start)) == AWK_T_NEWLINE) {
    }
    // Takes the semicolon of an empty body, as in while (x) ;, and appends nothing.
    if (t == AWK_T_SEMICOLON)
        return;
    awk_push_back_token();
    awk_compile_statement();
}

awk_node* condition()
{
    read(AWK_T_LPAREN);
    awk_node* e = awk_compile_expression(AWK_T_RPAREN);
    read(AWK_T_RPAREN);
    return e;
}

void print_statement(uint32_t word)
{
    awk_node* n = new_node(word);
    uint32_t ends = AWK_T_STATEMENT_END | AWK_T_REDIRECT;
    int count = 0;
    uint32_t t = read(ends | AWK_T_OPERAND);
    // A bare print keeps a null list; printf is refused below without one.
    if (!(t & ends)) {
        awk_push_back_token();
        awk_node** tail = &n->a;
        for (;;) {
            awk_node* e = awk_compile_expression(ends | AWK_T_COMMA);
            *tail = e;
            tail = &e->next;
            ++count;
            t = read(ends | AWK_T_COMMA);
            if (t != AWK_T_COMMA)
                break;
        }
    }
    // Only a lone comma node is unpacked. In print (a, b) in c the expression is an in node and
    // stays whole.
    if (count == 1 && awk_class(n->a) == AWK_C_COMMA)
        n->a = n->a->a; // print (a, b)
    if (awk_word_class(word) == AWK_C_PRINTF && !n->a)
        awk_unexpected();
    if (t == AWK_T_REDIRECT) {
        // The kind of redirection is merged into the detail bits of the statement's word; the file
        // or command goes in b.
        n->word |= awk_word_detail(awk_lex->word);
        n->b = awk_compile_expression(AWK_T_STATEMENT_END);
        read(AWK_T_STATEMENT_END);
    }
    // After a redirection t still holds the redirect token, so the lexer's current token is
    // examined instead. A closing brace or the end of the text goes back, as in end_statement.
    if (t & (AWK_T_RBRACE | AWK_T_EOF) || (n->b && (awk_lex->token & (AWK_T_RBRACE | AWK_T_EOF))))
        awk_push_back_token();
    append(n);
}

// A jump to a target that is set later.
awk_node* jump(slot_list* target)
{
    // A false-branch without a condition is always taken, so it serves as the plain jump.
    awk_node* j = new_node(awk_word(0, 0, AWK_C_BRANCH, AWK_B_IF_FALSE));
    append(j);
    add_slot(target, &j->b);
    return j;
}

// A jump back to a node compiled before.
void jump_to(awk_node* target)
{
    awk_node* j = new_node(awk_word(0, 0, AWK_C_BRANCH, AWK_B_IF_FALSE), nullptr, target);
    append(j);
}

void if_statement()
{
    awk_node* branch = new_node(awk_word(0, AWK_O_EVAL_LEFT, AWK_C_BRANCH, AWK_B_IF_FALSE),
                                condition());
    append(branch);
    slot_list otherwise{};
    // The false side waits for a place not known yet: the else part, or what follows the whole
    // statement.
    add_slot(&otherwise, &branch->b);
    body();
    // else may follow after line ends and semicolons
    uint32_t t;
    while ((t = read(statement_start | AWK_T_ELSE | AWK_T_RBRACE | AWK_T_EOF))
           & (AWK_T_NEWLINE | AWK_T_SEMICOLON)) {
    }
    if (t != AWK_T_ELSE) {
        // No else: the token starts the next statement or closes the group. Line ends and
        // semicolons skipped on the way carry no meaning.
        awk_push_back_token();
        place(&otherwise);
        return;
    }
    slot_list done{};
    // Must come before the false label is placed. The other way round, a false condition would
    // land on this jump and skip the else part.
    jump(&done);
    place(&otherwise);
    body();
    place(&done);
}

// A test before the first pass and one at the bottom that jumps back: one node less for
// every pass than a jump back to the top test.
void while_statement()
{
    // Compiled once but shared by both tests, so the tree has two parents; a change made through
    // one branch shows in the other.
    awk_node* cond = condition();
    awk_node* branch = new_node(awk_word(0, AWK_O_EVAL_LEFT, AWK_C_BRANCH, AWK_B_IF_FALSE),
                                cond);
    append(branch);
    slot_list done{}, next_step{};
    add_slot(&done, &branch->b);
    awk_node* top = nullptr;
    // The local pointer waits like any link and so receives the first node appended after the top
    // test.
    add_slot(&cc->seq->waiting, &top);
    push_loop(&done, &next_step, nullptr, false);
    body();
    --cc->loop_count;
    // A continue lands on the bottom test, not on the top one.
    place(&next_step);
    awk_node* again = new_node(awk_word(0, AWK_O_EVAL_LEFT, AWK_C_BRANCH, AWK_B_IF_TRUE), cond);
    append(again);
    // Read only after the append. With an empty body the bottom test is itself the first node, so
    // top then points to it and the test loops on itself.
    again->b = top;
    place(&done);
}

void do_statement()
{
    awk_node* top = nullptr;
    add_slot(&cc->seq->waiting, &top);
    slot_list done{}, next_step{};
    push_loop(&done, &next_step, nullptr, false);
    body();
    --cc->loop_count;
    uint32_t t;
    while ((t = read(AWK_T_WHILE | AWK_T_NEWLINE | AWK_T_SEMICOLON)) != AWK_T_WHILE) {
    }
    // Placed before the test is appended, so continue in a do loop still evaluates the condition.
    place(&next_step);
    awk_node* branch = new_node(awk_word(0, AWK_O_EVAL_LEFT, AWK_C_BRANCH, AWK_B_IF_TRUE),
                                condition());
    append(branch);
    branch->b = top;
    place(&done);
    end_statement();
}

void for_statement(int line)
{
    read(AWK_T_LPAREN);
    awk_node* init = nullptr;
    if (read(AWK_T_SEMICOLON | AWK_T_OPERAND) != AWK_T_SEMICOLON) {
        awk_push_back_token();
        // Both endings are allowed because the two kinds of for look alike up to here; the token
        // read next tells them apart.
        init = awk_compile_expression(AWK_T_SEMICOLON | AWK_T_RPAREN);
        if (read(AWK_T_SEMICOLON | AWK_T_RPAREN) == AWK_T_RPAREN) {
            // for (name in array)
            if (awk_class(init) != AWK_C_IN
                || !(awk_class(init->a) == AWK_C_VAR || awk_class(init->a) == AWK_C_PARAM)
                || !is_lvalue(init->a) || init->a->a)
                awk_unexpected();
            // The in node is taken apart: its a is the loop variable, its b the array. A
            // subscripted loop variable has been refused above through init->a->a.
            awk_node* start = new_node(awk_word(0, 0, AWK_C_WALK_START, 0), init->a, init->b);
            start->line = line;
            append(start);
            awk_node* step = new_node(awk_word(0, 0, AWK_C_WALK_STEP, 0), init->a);
            step->line = line;
            append(step);
            slot_list done{};
            // When no key is left, the step node leaves through b; breaks wait in the same list.
            add_slot(&done, &step->b);
            // The step node already exists, so continue can jump to it directly and needs no list.
            push_loop(&done, nullptr, step, true);
            body();
            --cc->loop_count;
            jump_to(step);
            place(&done);
            return;
        }
        awk_node* e = new_node(awk_word(0, AWK_O_EVAL_LEFT, AWK_C_EXPR, 0), init);
        e->line = line;
        append(e);
    }
    slot_list done{};
    while (read(AWK_T_NEWLINE | AWK_T_SEMICOLON | AWK_T_OPERAND) == AWK_T_NEWLINE) {
    }
    awk_node* cond = nullptr;
    // The skipping loop above leaves the first token that is not a line end in the lexer; a
    // semicolon means there is no test.
    if (awk_lex->token != AWK_T_SEMICOLON) {
        awk_push_back_token();
        cond = awk_compile_expression(AWK_T_SEMICOLON);
        awk_node* branch = new_node(awk_word(0, AWK_O_EVAL_LEFT, AWK_C_BRANCH, AWK_B_IF_FALSE),
                                    cond);
        append(branch);
        add_slot(&done, &branch->b);
        read(AWK_T_SEMICOLON);
    }
    awk_node* step = nullptr;
    while (read(AWK_T_NEWLINE | AWK_T_RPAREN | AWK_T_OPERAND) == AWK_T_NEWLINE) {
    }
    if (awk_lex->token != AWK_T_RPAREN) {
        awk_push_back_token();
        // Compiled now because it comes first in the text, but appended only after the body, where
        // it has to run.
        step = awk_compile_expression(AWK_T_RPAREN);
        read(AWK_T_RPAREN);
    }
    awk_node* top = nullptr;
    // Registered after the top test, so later passes enter at the body and do not test twice.
    add_slot(&cc->seq->waiting, &top);
    slot_list next_step{};
    push_loop(&done, &next_step, nullptr, false);
    body();
    --cc->loop_count;
    // Continue reaches the step expression, or the bottom jump when there is none.
    place(&next_step);
    if (step)
        append(new_node(awk_word(0, AWK_O_EVAL_LEFT, AWK_C_EXPR, 0), step));
    // the test again at the bottom (without a test: always back)
    awk_node* back = new_node(awk_word(0, cond ? AWK_O_EVAL_LEFT : 0u, AWK_C_BRANCH,
                                       cond ? AWK_B_IF_TRUE : AWK_B_IF_FALSE), cond);
    append(back);
    // As in while, top may be this very node, so it is read after the append. In for (;;) ; the
    // jump leads to itself.
    back->b = top;
    place(&done);
}

} // namespace

awk_node* awk_compile_expression(uint32_t terminators)
{
    // The ending token is pushed back, so the caller must read it again with a mask that includes
    // it.
    awk_node* n = expression(terminators, 127);
    return n;
}

void awk_compile_statement()
{
    awk_check_stack();
    uint32_t t;
    while ((t = read(statement_start)) == AWK_T_NEWLINE) {
    }
    // Line and word are saved before more tokens are read, so a statement spread over several
    // lines reports its first one.
    int line = awk_lex->token_line;
    uint32_t word = awk_lex->word;
    if (t == AWK_T_SEMICOLON)
        return;
    if (t == AWK_T_LBRACE) {
        group();
        return;
    }
    if (!(t & (AWK_T_STATEMENT | AWK_T_WHILE))) {
        awk_push_back_token();
        awk_node* e = awk_compile_expression(AWK_T_STATEMENT_END);
        awk_node* n = new_node(awk_word(0, AWK_O_EVAL_LEFT, AWK_C_EXPR, 0), e);
        n->line = line;
        append(n);
        end_statement();
        return;
    }
    switch (awk_word_class(word)) {
    case AWK_C_IF:
        if_statement();
        return;
    case AWK_C_WHILE:
        while_statement();
        return;
    case AWK_C_DO:
        do_statement();
        return;
    case AWK_C_FOR:
        for_statement(line);
        return;
    case AWK_C_BREAK:
    case AWK_C_CONTINUE: {
        if (!cc->loop_count)
            awk_unexpected();
        // Only the innermost loop counts. The pointer stays valid because nothing below pushes a
        // loop.
        loop* l = &cc->loops[cc->loop_count - 1];
        bool is_break = awk_word_class(word) == AWK_C_BREAK;
        awk_node* n = new_node(word | (is_break && l->walk ? AWK_BREAK_WALK : 0));
        append(n);
        if (is_break)
            add_slot(l->breaks, &n->b);
        else if (l->continue_at)
            n->b = l->continue_at;
        else
            add_slot(l->continues, &n->b);
        end_statement();
        return;
    }
    case AWK_C_PRINT:
    case AWK_C_PRINTF:
        print_statement(word);
        return;
    case AWK_C_DELETE: {
        uint32_t name = read(AWK_T_VARIABLE | AWK_T_ARRAY);
        // A plain name gives a node without a subscript, meaning the whole array; with a subscript
        // it means one element.
        awk_node* n = new_node(word, name_reference(name));
        append(n);
        end_statement();
        return;
    }
    case AWK_C_RETURN:
    case AWK_C_EXIT: {
        if (awk_word_class(word) == AWK_C_RETURN && !cc->in_function)
            awk_unexpected();
        awk_node* n = new_node(word);
        // The value is optional, and a stays null without one. The token goes back either way, so
        // end_statement can read the ending.
        if (!(read(AWK_T_STATEMENT_END | AWK_T_OPERAND) & AWK_T_STATEMENT_END)) {
            awk_push_back_token();
            n->a = awk_compile_expression(AWK_T_STATEMENT_END);
        } else {
            awk_push_back_token();
        }
        append(n);
        end_statement();
        return;
    }
    default: // next, nextfile
        append(new_node(word));
        end_statement();
        return;
    }
}

namespace {

void function_definition()
{
    read(AWK_T_FUNCTION | AWK_T_VARIABLE);
    awk_item* item = awk_table_get(awk_g->functions, awk_lex->string);
    // The record already exists if a call to this function was compiled earlier.
    if (!item->value.link.payload) {
        auto* f = static_cast<awk_func*>(xcalloc(1, sizeof(awk_func)));
        f->name = item->name;
        item->value.link.payload = f;
    }
    auto* f = static_cast<awk_func*>(item->value.link.payload);
    read(AWK_T_LPAREN);
    cc->param_count = 0;
    uint32_t t = read(AWK_T_VARIABLE | AWK_T_RPAREN);
    while (t != AWK_T_RPAREN) {
        if (!cc->params)
            cc->params = awk_table_new();
        // Indexes count from 0 in order of declaration: in f(a, b), a gets 0 and b gets 1.
        awk_table_get(cc->params, awk_lex->string)->value.number = cc->param_count++;
        t = read(AWK_T_COMMA | AWK_T_RPAREN);
        if (t == AWK_T_COMMA)
            t = read(AWK_T_VARIABLE);
    }
    while (read(AWK_T_LBRACE | AWK_T_NEWLINE) == AWK_T_NEWLINE) {
    }
    cc->in_function = true;
    f->params = cc->param_count;
    // Nodes of the body must not join the rule sequence in progress, so it is set aside and
    // restored below.
    sequence* outer = cc->seq;
    // The null name makes the first append put a source node at the head of the body, since a
    // function can be called from code of another source.
    sequence body{&f->body, {}, nullptr};
    cc->seq = &body;
    f->body = nullptr;
    // The first node fills f->body; an empty body leaves it null.
    add_slot(&body.waiting, &f->body);
    group();
    // Only the list is freed. The links it named stay null, which marks the end of the body.
    free(body.waiting.slots);
    cc->seq = outer;
    f->defined = true;
    cc->in_function = false;
    // Cleared so the next function does not see these names; the table itself is kept.
    if (cc->params)
        awk_table_clear(cc->params);
    cc->param_count = 0;
}

void rule()
{
    awk_node* pattern = nullptr;
    uint32_t t = read(AWK_T_LBRACE | AWK_T_OPERAND);
    int line = awk_lex->token_line;
    if (t != AWK_T_LBRACE) {
        awk_push_back_token();
        // A pattern without an action may end at a line end, a semicolon or the end of the text.
        uint32_t ends = AWK_T_LBRACE | AWK_T_NEWLINE | AWK_T_SEMICOLON | AWK_T_EOF;
        pattern = awk_compile_expression(ends | AWK_T_COMMA);
        t = read(ends | AWK_T_COMMA);
        if (t == AWK_T_COMMA) {
            while (read(AWK_T_NEWLINE | AWK_T_OPERAND) == AWK_T_NEWLINE) {
            }
            awk_push_back_token();
            // Both ends of a range hang on the comma node's a, the second through the next of the
            // first.
            pattern->next = awk_compile_expression(ends);
            awk_node* range = new_node(awk_word(80, 0, AWK_C_COMMA, 0), pattern);
            pattern = range;
            t = read(ends);
        }
    }
    slot_list skip{};
    if (pattern) {
        awk_node* test = new_node(awk_word(0, AWK_O_EVAL_LEFT, AWK_C_TEST, 0), pattern);
        test->line = line;
        append(test);
        // A failed test jumps over the action to the first node of the next main rule.
        add_slot(&skip, &test->b);
    }
    if (t == AWK_T_LBRACE) {
        group();
    } else {
        // The ending token goes back for the main loop, which must see the end of the text to
        // stop. The action is then a print without operands.
        awk_push_back_token();
        awk_node* print = new_node(awk_word(0, 0, AWK_C_PRINT, 0));
        print->line = line;
        append(print);
    }
    place(&skip);
}

} // namespace

void awk_compile_source(const char* text, const char* name)
{
    awk_state* g = awk_g;
    // Static, so that the rules of several sources chain on in the order they are compiled.
    static constinit sequence begin{}, main{}, end{};
    // For another state the old lists must go, because their slots point into the earlier
    // interpreter's nodes.
    if (begin.head != &g->begin) { // a new interpreter
        begin = {};
        main = {};
        end = {};
        begin.head = &g->begin;
        add_slot(&begin.waiting, &g->begin);
        main.head = &g->main;
        add_slot(&main.waiting, &g->main);
        end.head = &g->end;
        add_slot(&end.waiting, &g->end);
    }
    awk_lex_start(text);
    g->source = name;
    // Starting under the first name saves a source node at the head of the three sequences. Later
    // sources differ from it, and append then adds one.
    if (!g->first_source) { // the sequences start under the first name
        g->first_source = name;
        begin.source = main.source = end.source = name;
    }
    for (;;) {
        uint32_t t = read(AWK_T_BEGIN | AWK_T_END | AWK_T_FUNCTION_KEYWORD | AWK_T_LBRACE
                          | AWK_T_OPERAND | AWK_T_NEWLINE | AWK_T_SEMICOLON | AWK_T_EOF);
        if (t & (AWK_T_NEWLINE | AWK_T_SEMICOLON))
            continue;
        if (t == AWK_T_EOF)
            break;
        if (t & (AWK_T_BEGIN | AWK_T_END)) {
            while (read(AWK_T_LBRACE | AWK_T_NEWLINE) == AWK_T_NEWLINE) {
            }
            // Repeated BEGIN or END groups continue their sequence, so they run in the order of
            // the text.
            cc->seq = t == AWK_T_BEGIN ? &begin : &end;
            group();
        } else if (t == AWK_T_FUNCTION_KEYWORD) {
            function_definition();
        } else {
            awk_push_back_token();
            cc->seq = &main;
            rule();
        }
    }
}

bool awk_is_assignment(const char* text)
{
    const char* p = text;
    // A name cannot start with a digit, and an empty string fails here as well.
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_'))
        return false;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')
           || *p == '_')
        ++p;
    // So a=1 and _x2= are accepted, while 1a=b, =b and a.b=c are not.
    return *p == '=';
}

void awk_command_assignment(const char* text)
{
    // The text must contain "=", which awk_is_assignment has to establish first; the first one
    // splits name from value, so a=b=c gives a the value b=c.
    const char* eq = strchr(text, '=');
    char* name = zx_xstrndup(text, eq - text);
    size_t length = strlen(eq + 1);
    // Large enough for any input: an output byte uses up at least one input byte, and one more
    // holds the final zero.
    char* value = static_cast<char*>(xmalloc(length + 1));
    char* out = value;
    for (const char* p = eq + 1; *p;) {
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (*p == '\\' && p[1]) {
            ++p;
            const char* q = p;
            int byte = zx_process_escape_sequence(&q);
            // The pointer did not move, so no escape was recognized: the backslash is kept and the
            // next pass deals with the character after it.
            if (q == p) {
                *out++ = '\\';
                continue;
            }
            *out++ = static_cast<char>(byte);
            p = q;
            continue;
        }
        *out++ = *p++;
    }
    *out = '\0';
    awk_value* v = &awk_table_get(awk_g->globals, name)->value;
    // The length is passed along, so a zero byte produced by an escape does not have to end the
    // value.
    awk_assign_strnum(v, value, out - value);
    free(value);
    free(name);
}
