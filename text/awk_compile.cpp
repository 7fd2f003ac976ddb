// The awk compiler: tokens to a tree of nodes, chained into the BEGIN actions, the main
// rules and the END actions, plus the table of user functions.
#include <cstdlib>
#include <cstring>

#include "common/escape.h"
#include "common/xfuncs.h"
#include "text/awk.h"
#include "text/awk_lex.h"

namespace {

struct compiler {
    char** params;      // parameter names of the function being compiled
    int param_count;
    int loop_depth;
    bool in_print;      // ">" and "|" are redirections here
    bool in_function;
};

constinit compiler* cc = nullptr;

awk_token tok() { return awk_lex->token; }
awk_token next() { return awk_read_token(); }

void expect(awk_token t)
{
    if (tok() != t)
        awk_unexpected();
    next();
}

awk_node* node(awk_op op, awk_node* a = nullptr, awk_node* b = nullptr)
{
    auto* n = static_cast<awk_node*>(xcalloc(1, sizeof(awk_node)));
    n->op = op;
    n->a = a;
    n->b = b;
    n->line = awk_lex->token_line;
    n->source = awk_g->source;
    n->pure = (!a || a->pure) && (!b || b->pure);
    return n;
}

bool is_lvalue(awk_node* n)
{
    return n->op == E_VAR || n->op == E_PARAM || n->op == E_ELEM || n->op == E_PELEM
        || n->op == E_FIELD || n->op == E_NF;
}

int param_index(const char* name)
{
    for (int i = 0; i < cc->param_count; ++i)
        if (strcmp(cc->params[i], name) == 0)
            return i;
    return -1;
}

awk_node* expression();
awk_node* ternary();
awk_node* concatenation();
awk_node* unary();
awk_node* primary();
awk_node* statement();

// A list of expressions up to `close` (not consumed).
awk_node* expression_list(awk_token close, int* count)
{
    awk_node* first = nullptr;
    awk_node** tail = &first;
    int n = 0;
    while (tok() == T_NEWLINE)
        next();
    if (tok() == close) {
        *count = 0;
        return nullptr;
    }
    for (;;) {
        awk_node* e = expression();
        *tail = e;
        tail = &e->next;
        ++n;
        if (tok() != T_COMMA)
            break;
        next();
        while (tok() == T_NEWLINE)
            next();
    }
    *count = n;
    return first;
}

bool list_pure(awk_node* n)
{
    for (; n; n = n->next)
        if (!n->pure)
            return false;
    return true;
}

// A variable or array name just read (the name is in the scanner's buffer).
awk_node* name_reference(bool allow_array)
{
    char* name = zx_xstrdup(awk_lex->string);
    int index = cc->in_function ? param_index(name) : -1;
    next();
    if (allow_array && tok() == T_LBRACKET) {
        next();
        bool saved = cc->in_print;
        cc->in_print = false;
        int count;
        awk_node* subscript = expression_list(T_RBRACKET, &count);
        cc->in_print = saved;
        if (!count)
            awk_unexpected();
        expect(T_RBRACKET);
        awk_node* n = node(index >= 0 ? E_PELEM : E_ELEM, subscript);
        n->pure = list_pure(subscript);
        if (index >= 0)
            n->u.index = index;
        else
            n->u.var = &awk_table_get(awk_g->globals, name)->value;
        free(name);
        return n;
    }
    awk_node* n;
    if (index >= 0) {
        n = node(E_PARAM);
        n->u.index = index;
    } else {
        n = node(strcmp(name, "NF") == 0 ? E_NF : E_VAR);
        n->u.var = &awk_table_get(awk_g->globals, name)->value;
    }
    free(name);
    return n;
}

// An array name operand (of "in", delete, split, a for-in walk).
awk_node* array_name()
{
    if (tok() != T_NAME)
        awk_unexpected();
    return name_reference(false);
}

awk_node* constant_number(double d)
{
    awk_node* n = node(E_CONST);
    n->u.var = static_cast<awk_value*>(xcalloc(1, sizeof(awk_value)));
    n->u.var->flags = AWK_NUM | AWK_ASSIGNED;
    n->u.var->number = d;
    return n;
}

// The lvalue that may follow getline.
awk_node* getline_target()
{
    if (tok() == T_NAME)
        return name_reference(true);
    if (tok() == T_DOLLAR) {
        awk_node* n = primary();
        return n;
    }
    return nullptr;
}

awk_node* field_operand()
{
    // After "$": an increment, a unary sign or a primary.
    if (tok() == T_INCR || tok() == T_DECR) {
        bool up = tok() == T_INCR;
        next();
        awk_node* target = primary();
        if (!is_lvalue(target))
            awk_unexpected();
        awk_node* n = node(E_INCDEC, target);
        n->sub = up ? 'P' : 'M';
        n->pure = false;
        return n;
    }
    if (tok() == T_MINUS || tok() == T_PLUS || tok() == T_NOT) {
        char op = tok() == T_MINUS ? '-' : tok() == T_PLUS ? '+' : '!';
        next();
        awk_node* n = node(E_UNARY, field_operand());
        n->sub = op;
        return n;
    }
    return primary();
}

awk_node* primary()
{
    awk_node* n;
    switch (tok()) {
    case T_NUMBER:
        n = constant_number(awk_lex->number);
        next();
        return n;
    case T_STRING:
        n = node(E_CONST);
        n->u.var = static_cast<awk_value*>(xcalloc(1, sizeof(awk_value)));
        n->u.var->flags = AWK_ASSIGNED;
        n->u.var->text = zx_xstrdup(awk_lex->string);
        next();
        return n;
    case T_SLASH:
    case T_DIV_ASSIGN:
        awk_read_regex();
        [[fallthrough]];
    case T_ERE:
        n = node(E_REGEX);
        n->u.re = awk_regex_new(awk_lex->string);
        next();
        return n;
    case T_LPAREN: {
        next();
        bool saved = cc->in_print;
        cc->in_print = false;
        int count;
        awk_node* list = expression_list(T_RPAREN, &count);
        cc->in_print = saved;
        if (!count)
            awk_unexpected();
        expect(T_RPAREN);
        if (count == 1)
            return list;
        n = node(E_GROUP, list);
        n->pure = list_pure(list);
        n->sub = static_cast<uint8_t>(count > 255 ? 255 : count);
        if (tok() != T_IN && !saved)
            awk_unexpected();
        return n;
    }
    case T_DOLLAR:
        next();
        n = node(E_FIELD, field_operand());
        return n;
    case T_NAME:
        return name_reference(true);
    case T_FUNC_NAME: {
        awk_item* item = awk_table_get(awk_g->functions, awk_lex->string);
        if (!item->payload) {
            auto* f = static_cast<awk_func*>(xcalloc(1, sizeof(awk_func)));
            f->name = item->name;
            item->payload = f;
        }
        next();
        expect(T_LPAREN);
        bool saved = cc->in_print;
        cc->in_print = false;
        int count;
        awk_node* args = expression_list(T_RPAREN, &count);
        cc->in_print = saved;
        expect(T_RPAREN);
        n = node(E_CALL, args);
        n->u.fn = static_cast<awk_func*>(item->payload);
        n->pure = false;
        return n;
    }
    case T_BUILTIN: {
        int which = awk_lex->builtin;
        int line = awk_lex->token_line;
        next();
        awk_node* args = nullptr;
        int count = 0;
        if (tok() == T_LPAREN) {
            next();
            bool saved = cc->in_print;
            cc->in_print = false;
            args = expression_list(T_RPAREN, &count);
            cc->in_print = saved;
            expect(T_RPAREN);
        }
        n = node(E_BUILTIN, args);
        n->line = line;
        n->sub = static_cast<uint8_t>(which);
        n->c = reinterpret_cast<awk_node*>(static_cast<intptr_t>(count));
        switch (which) {
        case B_LENGTH: case B_SUBSTR: case B_INDEX: case B_TOLOWER: case B_TOUPPER:
        case B_INT: case B_SQRT: case B_EXP: case B_LOG: case B_SIN: case B_COS: case B_ATAN2:
        case B_SPRINTF:
            n->pure = list_pure(args);
            break;
        default:
            n->pure = false;
        }
        return n;
    }
    case T_GETLINE: {
        next();
        awk_node* target = getline_target();
        awk_node* file = nullptr;
        if (tok() == T_LT) {
            next();
            file = concatenation();
        }
        n = node(E_GETLINE, target, file);
        n->pure = false;
        return n;
    }
    case T_INCR:
    case T_DECR: {
        bool up = tok() == T_INCR;
        next();
        awk_node* target = primary();
        if (!is_lvalue(target))
            awk_unexpected();
        n = node(E_INCDEC, target);
        n->sub = up ? 'P' : 'M';
        n->pure = false;
        return n;
    }
    case T_MINUS:
    case T_PLUS:
    case T_NOT: {
        char op = tok() == T_MINUS ? '-' : tok() == T_PLUS ? '+' : '!';
        next();
        n = node(E_UNARY, unary());
        n->sub = op;
        return n;
    }
    default:
        awk_unexpected();
    }
}

awk_node* postfix()
{
    awk_node* n = primary();
    if ((tok() == T_INCR || tok() == T_DECR) && is_lvalue(n)) {
        awk_node* p = node(E_INCDEC, n);
        p->sub = tok() == T_INCR ? 'p' : 'm';
        p->pure = false;
        next();
        return p;
    }
    return n;
}

awk_node* arith(char op, awk_node* a, awk_node* b)
{
    awk_node* n = node(E_ARITH, a, b);
    n->sub = op;
    return n;
}

// "^" groups left to right; its right operand may carry a sign.
awk_node* power()
{
    awk_node* n = postfix();
    while (tok() == T_POW) {
        next();
        awk_node* right;
        if (tok() == T_MINUS || tok() == T_PLUS || tok() == T_NOT) {
            char op = tok() == T_MINUS ? '-' : tok() == T_PLUS ? '+' : '!';
            next();
            right = node(E_UNARY, postfix());
            right->sub = op;
        } else {
            right = postfix();
        }
        n = arith('&', n, right);
    }
    return n;
}

awk_node* unary()
{
    if (tok() == T_MINUS || tok() == T_PLUS || tok() == T_NOT) {
        char op = tok() == T_MINUS ? '-' : tok() == T_PLUS ? '+' : '!';
        next();
        awk_node* n = node(E_UNARY, unary());
        n->sub = op;
        return n;
    }
    return power();
}

awk_node* multiplicative()
{
    awk_node* n = unary();
    for (;;) {
        char op = tok() == T_STAR ? '*' : tok() == T_SLASH ? '/' : tok() == T_PERCENT ? '%' : 0;
        if (!op)
            return n;
        next();
        n = arith(op, n, unary());
    }
}

awk_node* additive()
{
    awk_node* n = multiplicative();
    for (;;) {
        char op = tok() == T_PLUS ? '+' : tok() == T_MINUS ? '-' : 0;
        if (!op)
            return n;
        next();
        n = arith(op, n, multiplicative());
    }
}

bool starts_concatenated_operand(awk_token t)
{
    switch (t) {
    case T_NUMBER: case T_STRING: case T_NAME: case T_FUNC_NAME: case T_BUILTIN:
    case T_DOLLAR: case T_LPAREN: case T_NOT: case T_INCR: case T_DECR:
        return true;
    default:
        return false;
    }
}

awk_node* concatenation()
{
    awk_check_stack();
    awk_node* n = additive();
    while (starts_concatenated_operand(tok()))
        n = node(E_CONCAT, n, additive());
    return n;
}

// expression "|" getline [target]
awk_node* pipe_getline()
{
    awk_node* n = concatenation();
    while (tok() == T_PIPE) {
        awk_lex_mark mark = awk_lex_save();
        next();
        if (tok() != T_GETLINE) {
            awk_lex_restore(mark);
            if (!cc->in_print)
                awk_unexpected();
            return n;
        }
        next();
        awk_node* target = getline_target();
        n = node(E_CMDGETLINE, target, n);
        n->pure = false;
    }
    return n;
}

awk_node* comparison()
{
    awk_node* n = pipe_getline();
    for (;;) {
        int op;
        switch (tok()) {
        case T_LE: op = 0; break;
        case T_GT: op = cc->in_print ? -1 : 1; break;
        case T_LT: op = 2; break;
        case T_GE: op = 3; break;
        case T_NE: op = 4; break;
        case T_EQ: op = 5; break;
        default: op = -1;
        }
        if (op < 0)
            return n;
        next();
        n = node(E_CMP, n, pipe_getline());
        n->sub = static_cast<uint8_t>(op);
    }
}

awk_node* matching()
{
    awk_node* n = comparison();
    while (tok() == T_MATCH || tok() == T_NOMATCH) {
        bool negate = tok() == T_NOMATCH;
        next();
        n = node(E_MATCH, n, comparison());
        n->sub = negate ? '!' : '~';
    }
    return n;
}

awk_node* membership()
{
    awk_node* n = matching();
    while (tok() == T_IN) {
        next();
        awk_node* subscript = n->op == E_GROUP ? n->a : n;
        awk_node* m = node(E_IN, subscript, array_name());
        m->pure = n->pure;
        n = m;
    }
    return n;
}

awk_node* logical_and()
{
    awk_node* n = membership();
    while (tok() == T_AND) {
        next();
        n = node(E_AND, n, membership());
    }
    return n;
}

awk_node* logical_or()
{
    awk_node* n = logical_and();
    while (tok() == T_OR) {
        next();
        n = node(E_OR, n, logical_and());
    }
    return n;
}

awk_node* ternary()
{
    awk_node* n = logical_or();
    if (tok() != T_QUESTION)
        return n;
    next();
    awk_node* yes = expression();
    expect(T_COLON);
    awk_node* no = expression();
    awk_node* c = node(E_COND, n, yes);
    c->c = no;
    c->pure = c->pure && no->pure;
    return c;
}

awk_node* expression()
{
    awk_check_stack();
    awk_node* n = ternary();
    char op;
    switch (tok()) {
    case T_ASSIGN: op = '='; break;
    case T_ADD_ASSIGN: op = '+'; break;
    case T_SUB_ASSIGN: op = '-'; break;
    case T_MUL_ASSIGN: op = '*'; break;
    case T_DIV_ASSIGN: op = '/'; break;
    case T_MOD_ASSIGN: op = '%'; break;
    case T_POW_ASSIGN: op = '&'; break;
    default: return n;
    }
    if (!is_lvalue(n))
        awk_unexpected();
    next();
    awk_node* a = node(E_ASSIGN, n, expression());
    a->sub = op;
    a->pure = false;
    return a;
}

bool ends_simple_statement(awk_token t)
{
    return t == T_SEMI || t == T_NEWLINE || t == T_RBRACE || t == T_EOF;
}

void end_simple_statement()
{
    if (tok() == T_SEMI || tok() == T_NEWLINE) {
        next();
        return;
    }
    if (tok() == T_RBRACE || tok() == T_EOF)
        return;
    awk_unexpected();
}

awk_node* block()
{
    int line = awk_lex->token_line;
    expect(T_LBRACE);
    awk_node* first = nullptr;
    awk_node** tail = &first;
    for (;;) {
        while (tok() == T_NEWLINE || tok() == T_SEMI)
            next();
        if (tok() == T_RBRACE)
            break;
        if (tok() == T_EOF)
            awk_unexpected();
        awk_node* s = statement();
        if (s) {
            *tail = s;
            tail = &s->next;
        }
    }
    next();
    awk_node* b = node(S_BLOCK, first);
    b->line = line;
    return b;
}

// The body of if, while and for: an empty statement is allowed.
awk_node* body()
{
    while (tok() == T_NEWLINE)
        next();
    if (tok() == T_SEMI) {
        next();
        return node(S_BLOCK);
    }
    awk_node* s = statement();
    return s ? s : node(S_BLOCK);
}

awk_node* loop_body()
{
    ++cc->loop_depth;
    awk_node* s = body();
    --cc->loop_depth;
    return s;
}

awk_node* condition()
{
    expect(T_LPAREN);
    awk_node* e = expression();
    expect(T_RPAREN);
    return e;
}

awk_node* print_statement(awk_op op)
{
    awk_node* n = node(op);
    next();
    cc->in_print = true;
    awk_node* args = nullptr;
    int count = 0;
    if (!ends_simple_statement(tok()) && tok() != T_GT && tok() != T_APPEND && tok() != T_PIPE)
        args = expression_list(T_EOF, &count);
    cc->in_print = false;
    if (count == 1 && args->op == E_GROUP)
        args = args->a;
    if (op == S_PRINTF && !args)
        awk_unexpected();
    n->a = args;
    if (tok() == T_GT || tok() == T_APPEND || tok() == T_PIPE) {
        n->sub = tok() == T_GT ? 'w' : tok() == T_APPEND ? 'a' : '|';
        next();
        n->b = concatenation();
    }
    end_simple_statement();
    return n;
}

awk_node* simple_or_end(awk_node* n)
{
    end_simple_statement();
    return n;
}

awk_node* statement()
{
    awk_check_stack();
    while (tok() == T_NEWLINE)
        next();
    int line = awk_lex->token_line;
    awk_node* n;
    switch (tok()) {
    case T_SEMI:
        next();
        return nullptr;
    case T_LBRACE:
        return block();
    case T_IF: {
        next();
        n = node(S_IF, condition());
        n->line = line;
        n->b = body();
        if (tok() == T_NEWLINE || tok() == T_SEMI) {
            awk_lex_mark mark = awk_lex_save();
            while (tok() == T_NEWLINE || tok() == T_SEMI)
                next();
            if (tok() != T_ELSE)
                awk_lex_restore(mark);
        }
        if (tok() == T_ELSE) {
            next();
            n->c = body();
        }
        return n;
    }
    case T_WHILE:
        next();
        n = node(S_WHILE, condition());
        n->line = line;
        n->b = loop_body();
        return n;
    case T_DO:
        next();
        n = node(S_DO);
        n->b = loop_body();
        while (tok() == T_NEWLINE || tok() == T_SEMI)
            next();
        expect(T_WHILE);
        n->a = condition();
        return simple_or_end(n);
    case T_FOR: {
        next();
        if (tok() != T_LPAREN)
            awk_unexpected();
        awk_lex_mark mark = awk_lex_save();
        next();
        if (tok() == T_NAME) {
            awk_node* var = name_reference(false);
            if (tok() == T_IN) {
                next();
                if (tok() == T_NAME) {
                    awk_node* array = array_name();
                    if (tok() == T_RPAREN) {
                        next();
                        n = node(S_FORIN, var, array);
                        n->line = line;
                        n->c = loop_body();
                        return n;
                    }
                }
            }
            awk_lex_restore(mark);
            next();
        }
        n = node(S_FOR);
        n->line = line;
        if (tok() != T_SEMI)
            n->a = expression();
        expect(T_SEMI);
        while (tok() == T_NEWLINE)
            next();
        if (tok() != T_SEMI)
            n->b = expression();
        expect(T_SEMI);
        while (tok() == T_NEWLINE)
            next();
        if (tok() != T_RPAREN)
            n->c = expression();
        expect(T_RPAREN);
        n->d = loop_body();
        return n;
    }
    case T_BREAK:
    case T_CONTINUE:
        if (!cc->loop_depth)
            awk_unexpected();
        n = node(tok() == T_BREAK ? S_BREAK : S_CONTINUE);
        next();
        return simple_or_end(n);
    case T_NEXT:
    case T_NEXTFILE:
        n = node(tok() == T_NEXT ? S_NEXT : S_NEXTFILE);
        next();
        return simple_or_end(n);
    case T_EXIT:
    case T_RETURN: {
        bool is_exit = tok() == T_EXIT;
        if (!is_exit && !cc->in_function)
            awk_unexpected();
        n = node(is_exit ? S_EXIT : S_RETURN);
        next();
        if (!ends_simple_statement(tok()))
            n->a = expression();
        return simple_or_end(n);
    }
    case T_DELETE:
        n = node(S_DELETE);
        next();
        if (tok() != T_NAME)
            awk_unexpected();
        n->a = name_reference(true);
        return simple_or_end(n);
    case T_PRINT:
        return print_statement(S_PRINT);
    case T_PRINTF:
        return print_statement(S_PRINTF);
    default:
        n = node(S_EXPR, expression());
        n->line = line;
        return simple_or_end(n);
    }
}

void append(awk_node** head, awk_node** tail, awk_node* n)
{
    if (*tail)
        (*tail)->next = n;
    else
        *head = n;
    *tail = n;
}

void function_definition()
{
    next();
    if (tok() != T_NAME && tok() != T_FUNC_NAME)
        awk_unexpected();
    awk_item* item = awk_table_get(awk_g->functions, awk_lex->string);
    if (!item->payload) {
        auto* f = static_cast<awk_func*>(xcalloc(1, sizeof(awk_func)));
        f->name = item->name;
        item->payload = f;
    }
    auto* f = static_cast<awk_func*>(item->payload);
    next();
    expect(T_LPAREN);
    cc->param_count = 0;
    while (tok() != T_RPAREN) {
        if (tok() != T_NAME)
            awk_unexpected();
        cc->params = static_cast<char**>(
            xrealloc(cc->params, (cc->param_count + 1) * sizeof(char*)));
        cc->params[cc->param_count++] = zx_xstrdup(awk_lex->string);
        next();
        if (tok() == T_COMMA) {
            next();
            while (tok() == T_NEWLINE)
                next();
        } else if (tok() != T_RPAREN) {
            awk_unexpected();
        }
    }
    next();
    while (tok() == T_NEWLINE)
        next();
    cc->in_function = true;
    f->params = cc->param_count;
    f->body = block();
    f->defined = true;
    cc->in_function = false;
    for (int i = 0; i < cc->param_count; ++i)
        free(cc->params[i]);
    cc->param_count = 0;
}

void rule()
{
    awk_state* g = awk_g;
    auto* r = static_cast<awk_rule*>(xcalloc(1, sizeof(awk_rule)));
    r->line = awk_lex->token_line;
    r->source = g->source;
    if (tok() != T_LBRACE) {
        r->pattern = expression();
        if (tok() == T_COMMA) {
            next();
            while (tok() == T_NEWLINE)
                next();
            r->pattern2 = expression();
        }
    }
    if (tok() == T_LBRACE)
        r->action = block();
    else if (!ends_simple_statement(tok()))
        awk_unexpected();
    if (g->rules_tail)
        g->rules_tail->next = r;
    else
        g->rules = r;
    g->rules_tail = r;
}

} // namespace

void awk_compile_source(const char* text, const char* name)
{
    awk_state* g = awk_g;
    static constinit compiler state{};
    cc = &state;
    static constinit awk_lexer lexer{};
    awk_lex = &lexer;
    lexer.text = text;
    lexer.p = text;
    lexer.line = 1;
    lexer.token = T_NEWLINE;
    g->source = name;
    next();
    for (;;) {
        while (tok() == T_NEWLINE || tok() == T_SEMI)
            next();
        if (tok() == T_EOF)
            break;
        if (tok() == T_BEGIN || tok() == T_END) {
            bool begin = tok() == T_BEGIN;
            next();
            while (tok() == T_NEWLINE)
                next();
            awk_node* b = block();
            if (begin)
                append(&g->begin, &g->begin_tail, b);
            else
                append(&g->end, &g->end_tail, b);
        } else if (tok() == T_FUNCTION) {
            function_definition();
        } else {
            rule();
        }
    }
}

bool awk_is_assignment(const char* text)
{
    const char* p = text;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_'))
        return false;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')
           || *p == '_')
        ++p;
    return *p == '=';
}

void awk_command_assignment(const char* text)
{
    const char* eq = strchr(text, '=');
    char* name = zx_xstrndup(text, eq - text);
    size_t length = strlen(eq + 1);
    char* value = static_cast<char*>(xmalloc(length + 1));
    char* out = value;
    for (const char* p = eq + 1; *p;) {
        if (*p == '\\' && p[1]) {
            ++p;
            const char* q = p;
            int byte = zx_process_escape_sequence(&q);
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
    awk_assign_strnum(v, value, out - value);
    free(value);
    free(name);
}
