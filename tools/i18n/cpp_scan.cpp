/*
 * Tokenizes C++ source into identifiers, numbers, string and character literals and punctuation,
 * then finds call expressions with their top-level argument ranges. The Lexer walks the text once,
 * decoding string escapes, joining adjacent string literals and keeping line numbers right across
 * splices, comments and raw strings; malformed input throws ScanError tagged with a line.
 * find_calls first matches every bracket, then tracks which brace scopes lie inside namespace qv,
 * so is_our_tr can tell whether an unqualified tr is qv's. literal_pieces rescans one argument
 * range for the string literals that reach the result through pass-through calls, stepping over
 * other calls, indexing and lambda bodies.
 */
#include "tools/i18n/cpp_scan.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/common/pytext.h"

namespace qv::tools_i18n {

namespace {

bool is_ident_start(char c) {
    // Bytes from 0x80 up count as identifier characters, so UTF-8 encoded names lex as one
    // identifier instead of one punctuation token per byte.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only valid after is_hex; OR-ing 0x20 folds 'A'..'F' onto 'a'..'f', e.g. 'C' (0x43) becomes 'c'
// and yields 12.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_string_prefix(std::string_view id) {
    // Any prefix ending in 'R' makes identifier() read a raw string instead of an ordinary one.
    static constexpr std::array<std::string_view, 9> prefixes = {"R", "u8", "u", "U", "L", "u8R", "uR", "UR", "LR"};
    return std::find(prefixes.begin(), prefixes.end(), id) != prefixes.end();
}
// Character literals have no raw forms, so only the four plain prefixes apply.
bool is_char_prefix(std::string_view id) { return id == "u8" || id == "u" || id == "U" || id == "L"; }

class Lexer {
public:
    explicit Lexer(std::string_view src) : src_(src) {}

    std::vector<Token> run() {
        while (skip_space_and_comments()) {
            const char c = src_[pos_];
            const int line = line_;
            if (is_ident_start(c)) {
                identifier(line);
            } else if (is_digit(c) || (c == '.' && pos_ + 1 < src_.size() && is_digit(src_[pos_ + 1]))) {
                number(line);
            } else if (c == '"') {
                ++pos_;
                push_string(ordinary_string(line), line);
            } else if (c == '\'') {
                ++pos_;
                character(line);
            } else {
                punct(line);
            }
        }
        return std::move(tokens_);
    }

private:
    // The reported line is the one passed in, usually where the literal or comment began, not the
    // current line_.
    [[noreturn]] void fail(int line, const std::string& what) const {
        throw ScanError("line " + std::to_string(line) + ": " + what);
    }

    char peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }

    // Moves past blanks, comments and line splices; false at the end of the text.
    bool skip_space_and_comments() {
        while (pos_ < src_.size()) {
            const char c = src_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '\\' && (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n'))) {
                // A splice written as backslash, CR, LF takes three bytes; either form counts one
                // source line.
                pos_ += peek(1) == '\n' ? 2 : 3;
                ++line_;
            } else if (c == '/' && peek(1) == '/') {
                // A line comment ends at a line end that is not spliced by a backslash.
                pos_ += 2;
                while (pos_ < src_.size() && src_[pos_] != '\n') {
                    if (src_[pos_] == '\\' && (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n'))) {
                        // A spliced line end continues the comment: this skips the backslash (and
                        // CR), and the ++pos_ below skips the newline, so the loop's stop test
                        // never sees it.
                        pos_ += peek(1) == '\n' ? 1 : 2;
                        ++line_;
                    }
                    ++pos_;
                }
            } else if (c == '/' && peek(1) == '*') {
                const int start = line_;
                const std::size_t end = src_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) fail(start, "unterminated comment");
                // Newlines inside the block comment are counted so tokens after it keep their true
                // line numbers.
                line_ += static_cast<int>(std::count(src_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                                     src_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
                pos_ = end + 2;
            } else {
                return true;
            }
        }
        return false;
    }

    void identifier(int line) {
        const std::size_t start = pos_;
        while (pos_ < src_.size() && is_ident_char(src_[pos_])) ++pos_;
        const std::string_view id = src_.substr(start, pos_ - start);
        // Only a known prefix directly touching the quote makes a prefixed literal; foo"x" stays
        // an identifier followed by a separate string.
        if (peek() == '"' && is_string_prefix(id)) {
            ++pos_;
            push_string(id.back() == 'R' ? raw_string(line) : ordinary_string(line), line);
        } else if (peek() == '\'' && is_char_prefix(id)) {
            ++pos_;
            character(line);
        } else {
            tokens_.push_back({TokenKind::identifier, std::string(id), line});
        }
    }

    // A pp-number: digits, letters, dots, exponent signs and digit separators.
    void number(int line) {
        const std::size_t start = pos_;
        while (pos_ < src_.size()) {
            const char c = src_[pos_];
            // A sign continues the number only right after an exponent letter: "1e+5" is one
            // token, "1+5" is three.
            if ((c == '+' || c == '-') && pos_ > start && std::string_view("eEpP").find(src_[pos_ - 1]) != std::string_view::npos) {
                ++pos_;
            } else if (c == '\'' && pos_ + 1 < src_.size() && is_ident_char(src_[pos_ + 1])) {
                pos_ += 2;
            } else if (is_ident_char(c) || c == '.') {
                ++pos_;
            } else {
                break;
            }
        }
        tokens_.push_back({TokenKind::number, std::string(src_.substr(start, pos_ - start)), line});
    }

    void character(int line) {
        while (true) {
            // The character's value is not kept: the token's text stays empty, and a line end or
            // the end of text before the closing quote is an error.
            if (pos_ >= src_.size() || src_[pos_] == '\n') fail(line, "unterminated character literal");
            const char c = src_[pos_++];
            if (c == '\\') {
                // The escaped character is skipped so that '\'' does not end at its middle quote.
                if (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
            } else if (c == '\'') {
                break;
            }
        }
        skip_suffix();
        tokens_.push_back({TokenKind::character, {}, line});
    }

    // A user-defined literal suffix ("abc"s, "abc"_qs) belongs to the literal.
    void skip_suffix() {
        while (pos_ < src_.size() && is_ident_char(src_[pos_])) ++pos_;
    }

    // Adjacent literals form one string.
    void push_string(std::string value, int line) {
        skip_suffix();
        // Joining needs the previous token to be a string whose own lookahead saw another literal
        // next, so "a" "b" becomes one token "ab" on the line of "a".
        if (!tokens_.empty() && tokens_.back().kind == TokenKind::string && joinable_) {
            tokens_.back().text += value;
        } else {
            tokens_.push_back({TokenKind::string, std::move(value), line});
        }
        joinable_ = true;
        // The next token decides: only another literal keeps the join open.
        const std::size_t save_pos = pos_;
        const int save_line = line_;
        skip_space_and_comments();
        const bool next_is_string = peek() == '"' || starts_prefixed_string();
        pos_ = save_pos;
        line_ = save_line;
        // Left true only when a string literal follows, since no other token kind reads this flag.
        joinable_ = next_is_string;
    }

    bool starts_prefixed_string() const {
        std::size_t p = pos_;
        while (p < src_.size() && is_ident_char(src_[p])) ++p;
        // At least one identifier character must precede the quote, and it must be one of the
        // string prefixes.
        return p > pos_ && p < src_.size() && src_[p] == '"' && is_string_prefix(src_.substr(pos_, p - pos_));
    }

    std::string ordinary_string(int line) {
        std::string out;
        while (true) {
            // An unescaped line end inside an ordinary literal is an error; an escaped one is
            // handled by the '\n' case below.
            if (pos_ >= src_.size() || src_[pos_] == '\n') fail(line, "unterminated string literal");
            const char c = src_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= src_.size()) fail(line, "unterminated string literal");
            const char e = src_[pos_++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'v': out.push_back('\v'); break;
                case 'x': {
                    unsigned value = 0;
                    if (!is_hex(peek())) fail(line, "\\x without digits");
                    while (is_hex(peek())) value = (value << 4 | static_cast<unsigned>(hex_value(src_[pos_++]))) & 0xFFFFFF;
                    out.push_back(static_cast<char>(value & 0xFF));
                    break;
                }
                case 'u':
                case 'U': {
                    const int digits = e == 'u' ? 4 : 8;
                    char32_t cp = 0;
                    for (int i = 0; i < digits; ++i) {
                        if (!is_hex(peek())) fail(line, "short universal character name");
                        cp = cp << 4 | static_cast<char32_t>(hex_value(src_[pos_++]));
                    }
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
                    pytext::append_utf8(out, cp);
                    break;
                }
                // A backslash-newline adds nothing to the text but still counts the line.
                case '\n':  // a spliced line inside the literal
                    ++line_;
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned value = static_cast<unsigned>(e - '0');
                        // At most three octal digits are taken: "\101" gives 65, and "\1234" gives
                        // byte 0123 followed by '4'.
                        for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) value = value * 8 + static_cast<unsigned>(src_[pos_++] - '0');
                        out.push_back(static_cast<char>(value & 0xFF));
                    } else {
                        out.push_back(e);  // \" \' \\ \? and anything unknown
                    }
                    break;
            }
        }
    }

    std::string raw_string(int line) {
        const std::size_t open = src_.find('(', pos_);
        // The delimiter between the quote and '(' may be at most 16 characters.
        if (open == std::string_view::npos || open - pos_ > 16) fail(line, "bad raw string delimiter");
        const std::string_view delim = src_.substr(pos_, open - pos_);
        if (delim.find_first_of(" \\)\t\n\r\v\f\"") != std::string_view::npos) fail(line, "bad raw string delimiter");
        const std::string close = ")" + std::string(delim) + "\"";
        // The body is kept verbatim up to ")delim\"", with no escape processing; its newlines are
        // still counted.
        const std::size_t end = src_.find(close, open + 1);
        if (end == std::string_view::npos) fail(line, "unterminated raw string");
        std::string value(src_.substr(open + 1, end - open - 1));
        line_ += static_cast<int>(std::count(value.begin(), value.end(), '\n'));
        pos_ = end + close.size();
        return value;
    }

    void punct(int line) {
        const char c = src_[pos_];
        // Only "::" and "->" form two-character tokens; everything else, ">>" included, is split
        // into single characters.
        if ((c == ':' && peek(1) == ':') || (c == '-' && peek(1) == '>')) {
            tokens_.push_back({TokenKind::punct, std::string(src_.substr(pos_, 2)), line});
            pos_ += 2;
            return;
        }
        tokens_.push_back({TokenKind::punct, std::string(1, c), line});
        ++pos_;
    }

    std::string_view src_;
    std::size_t pos_ = 0;
    int line_ = 1;
    // Set by push_string: true when the next token begins another string literal.
    bool joinable_ = false;
    std::vector<Token> tokens_;
};

bool is_punct(const Token& t, std::string_view p) { return t.kind == TokenKind::punct && t.text == p; }

bool is_keyword(std::string_view id) {
    // These words followed by '(' are not calls, e.g. if (x), sizeof(T) or return (a).
    static constexpr std::array<std::string_view, 27> keywords = {
        "if", "for", "while", "switch", "return", "sizeof", "alignof", "alignas", "decltype", "noexcept",
        "catch", "static_assert", "typeid", "throw", "new", "delete", "case", "requires", "operator",
        "co_await", "co_return", "co_yield", "defined", "__attribute__", "__has_include", "else", "do"};
    return std::find(keywords.begin(), keywords.end(), id) != keywords.end();
}

// Index of the matching closing bracket for every opening one.
std::vector<std::size_t> match_brackets(const std::vector<Token>& tokens) {
    // Entries are meaningful only at opening-bracket indices; any mismatch such as "(]" or an
    // unclosed bracket throws ScanError.
    std::vector<std::size_t> match(tokens.size(), 0);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind != TokenKind::punct || t.text.size() != 1) continue;
        const char c = t.text[0];
        if (c == '(' || c == '[' || c == '{') {
            open.push_back(i);
        } else if (c == ')' || c == ']' || c == '}') {
            const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
            if (open.empty() || tokens[open.back()].text[0] != want)
                throw ScanError("line " + std::to_string(t.line) + ": unbalanced '" + t.text + "'");
            match[open.back()] = i;
            open.pop_back();
        }
    }
    if (!open.empty()) throw ScanError("line " + std::to_string(tokens[open.back()].line) + ": unclosed '" + tokens[open.back()].text + "'");
    return match;
}

// Cuts [first, last), the tokens inside a call's parentheses, at top-level commas into half-open
// ranges; jumping to match[i] hides commas in f(a, g(b, c)), giving [a] and [g ( b , c )]. Empty
// parentheses give no ranges.
std::vector<std::pair<std::size_t, std::size_t>> split_args(const std::vector<Token>& tokens,
                                                            const std::vector<std::size_t>& match, std::size_t first,
                                                            std::size_t last) {
    std::vector<std::pair<std::size_t, std::size_t>> args;
    if (first == last) return args;
    std::size_t start = first;
    for (std::size_t i = first; i < last; ++i) {
        const Token& t = tokens[i];
        if (is_punct(t, "(") || is_punct(t, "[") || is_punct(t, "{")) {
            i = match[i];
        } else if (is_punct(t, ",")) {
            args.emplace_back(start, i);
            start = i + 1;
        }
    }
    args.emplace_back(start, last);
    return args;
}

bool is_pass_through(std::string_view name) {
    // Calls whose argument literals are taken to flow into their result, so literal_pieces looks
    // through QString("...") or .arg("...").
    static constexpr std::array<std::string_view, 24> names = {
        "str", "join", "lower", "strip", "title", "upper", "format", "replace", "capitalize", "strip_emoji",
        // the same jobs under their C++ and Qt names
        "QString", "QStringLiteral", "QLatin1String", "fromUtf8", "fromStdString", "toStdString", "string",
        "string_view", "arg", "trimmed", "simplified", "toUpper", "toLower", "qs"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<Token> tokenize(std::string_view source) { return Lexer(source).run(); }

std::vector<Call> find_calls(const std::vector<Token>& tokens) {
    const std::vector<std::size_t> match = match_brackets(tokens);
    std::vector<Call> calls;
    // Namespace scopes: one flag per open brace, true inside namespace qv.
    std::vector<bool> in_qv_stack;
    // Whether the namespace about to open lies in qv; braces without a pending namespace inherit
    // the enclosing flag, so "namespace qv { namespace detail {" and "namespace qv::ui {" both
    // count as inside qv.
    std::optional<bool> pending_namespace;  // set between "namespace name" and its "{"
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        const bool in_qv = !in_qv_stack.empty() && in_qv_stack.back();
        if (t.kind == TokenKind::identifier && t.text == "namespace") {
            const bool named_qv = i + 1 < tokens.size() && tokens[i + 1].kind == TokenKind::identifier && tokens[i + 1].text == "qv";
            pending_namespace = in_qv || named_qv;
            continue;
        }
        if (is_punct(t, "{")) {
            in_qv_stack.push_back(pending_namespace.value_or(in_qv));
            pending_namespace.reset();
            continue;
        }
        if (is_punct(t, "}")) {
            if (!in_qv_stack.empty()) in_qv_stack.pop_back();
            continue;
        }
        // "using namespace x;" and "namespace a = b;" never open a brace, so the pending flag is
        // dropped at ';' or '='.
        if (is_punct(t, ";") || is_punct(t, "=")) pending_namespace.reset();  // using namespace / alias
        // Any non-keyword identifier directly before '(' is taken as a call, so declarations such
        // as int f(int) are collected too.
        if (t.kind != TokenKind::identifier || i + 1 >= tokens.size() || !is_punct(tokens[i + 1], "(") || is_keyword(t.text))
            continue;
        Call call;
        call.name = t.text;
        call.line = t.line;
        call.in_qv = in_qv;
        call.open = i + 1;
        std::size_t j = i;
        // Qualifiers are gathered backwards, outermost first: "::qv::tr(" gives {"", "qv"}; the
        // empty string marks a "::" with no identifier before it.
        while (j >= 1 && is_punct(tokens[j - 1], "::")) {
            if (j >= 2 && tokens[j - 2].kind == TokenKind::identifier) {
                call.qualifier.insert(call.qualifier.begin(), tokens[j - 2].text);
                j -= 2;
            } else {
                call.qualifier.insert(call.qualifier.begin(), std::string());
                j -= 1;
                break;
            }
        }
        call.member = j >= 1 && (is_punct(tokens[j - 1], ".") || is_punct(tokens[j - 1], "->"));
        // Arguments span from just after '(' up to its matching ')'.
        call.args = split_args(tokens, match, i + 2, match[i + 1]);
        calls.push_back(std::move(call));
    }
    return calls;
}

// Accepts tr or _tr called without '.' or '->': unqualified only inside qv; qv::tr or
// ::qv::i18n::tr anywhere; i18n::tr only inside qv. "::tr" and "QObject::tr" are rejected.
bool is_our_tr(const Call& call) {
    if ((call.name != "tr" && call.name != "_tr") || call.member) return false;
    const auto& q = call.qualifier;
    if (q.empty()) return call.in_qv;
    const std::size_t head = q.front().empty() ? 1 : 0;  // leading "::"
    if (head < q.size() && q[head] == "qv") return true;
    return head == 0 && call.in_qv && q.front() == "i18n";
}

// Only an argument made of one string token counts: tr("a" "b") qualifies because the lexer joined
// the pieces, tr(s) or tr("a" + s) gives nullptr; the pointer lives as long as `tokens`.
const std::string* literal_first_arg(const std::vector<Token>& tokens, const Call& call) {
    if (call.args.empty()) return nullptr;
    const auto [first, last] = call.args.front();
    if (last - first != 1 || tokens[first].kind != TokenKind::string) return nullptr;
    return &tokens[first].text;
}

// The nested calls are found in a copy of the range, without namespace context, and their indices
// are relative to `part`, which is why c.open is compared with the local i.
std::vector<std::string> literal_pieces(const std::vector<Token>& tokens, std::size_t first, std::size_t last) {
    std::vector<std::string> pieces;
    // An argument range is balanced: it was cut at top-level commas.
    const std::vector<Token> part(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                                  tokens.begin() + static_cast<std::ptrdiff_t>(last));
    const std::vector<Call> nested = find_calls(part);
    const std::vector<std::size_t> match = match_brackets(part);

    // Walks [a, b) of `part`, taking literals and stepping over what hands on nothing.
    const auto walk = [&](auto&& self, std::size_t a, std::size_t b) -> void {
        for (std::size_t i = a; i < b; ++i) {
            const Token& t = part[i];
            if (t.kind == TokenKind::string) {
                pieces.push_back(t.text);
            } else if (t.kind == TokenKind::identifier && i + 1 < b && is_punct(part[i + 1], "(") && !is_keyword(t.text)) {
                const auto call = std::find_if(nested.begin(), nested.end(), [&](const Call& c) { return c.open == i + 1; });
                if (call != nested.end() && !is_our_tr(*call) && is_pass_through(call->name)) {
                    for (const auto& [x, y] : call->args) self(self, x, y);
                }
                i = match[i + 1];
            } else if (is_punct(t, "[")) {
                // Literals inside brackets, such as m["key"], are not collected.
                i = match[i];  // indexing, or a lambda's captures
            } else if (is_punct(t, "{") && i > a &&
                       (is_punct(part[i - 1], ")") || is_punct(part[i - 1], "]") ||
                        (part[i - 1].kind == TokenKind::identifier && (part[i - 1].text == "mutable" || part[i - 1].text == "noexcept")))) {
                // Other braces, such as std::string{"x"}, are walked into, and so are grouping
                // parentheses: (c ? "a" : "b") yields both literals.
                i = match[i];  // a lambda's body
            }
        }
    };
    // The lambda receives itself so it can recurse into nested pass-through arguments.
    walk(walk, 0, part.size());
    return pieces;
}

}  // namespace qv::tools_i18n
