#pragma once
// A small C++ reader for the catalogue tool: tokens without comments, string literals with their
// values, and the calls of a file with their arguments. It is no compiler: it knows just enough to
// find which texts are passed to which calls.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::tools_i18n {

class ScanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TokenKind { identifier, string, number, character, punct };

struct Token {
    TokenKind kind;
    // Identifier, number or punctuator as written; for a string the value of the literal (escapes
    // resolved, adjacent literals joined, UTF-8); empty for a character literal.
    std::string text;
    int line = 0;  // 1-based line where the token begins
};

// Comments dropped, "::" and "->" kept as one punctuator, every other punctuator one character.
// Throws ScanError on an unterminated comment or literal.
std::vector<Token> tokenize(std::string_view source);

struct Call {
    std::string name;                    // the callee's simple name: "tr" for qv::tr and obj.tr alike
    std::vector<std::string> qualifier;  // "qv", "i18n" for qv::i18n::tr; "" first for a leading "::"
    bool member = false;                 // called on an object (after "." or "->")
    bool in_qv = false;                  // written inside namespace qv
    int line = 0;
    std::size_t open = 0;  // token index of "("
    // Token ranges [first, second) of the arguments, split at top-level commas.
    std::vector<std::pair<std::size_t, std::size_t>> args;
};

// Every call of the token list, nested ones included, in source order. A name followed by "(" is a
// call unless the name is a keyword. Throws ScanError on unbalanced brackets.
std::vector<Call> find_calls(const std::vector<Token>& tokens);

// Our translation function: `tr` qualified by qv (qv::tr, ::qv::tr, qv::i18n::tr), or written
// unqualified (or as i18n::tr) inside namespace qv. Qt's own QObject::tr and obj.tr are not.
bool is_our_tr(const Call& call);

// The value of the first argument when it is a single (possibly joined) string literal.
const std::string* literal_first_arg(const std::vector<Token>& tokens, const Call& call);

// The literal texts an argument hands on to what it is passed to: literals, both sides of "+" and
// "?:", elements of braced lists, and what flows through pass-through calls (string constructors,
// case and trimming helpers, arg/format); nothing from our tr, other calls, indexing or lambda bodies.
std::vector<std::string> literal_pieces(const std::vector<Token>& tokens, std::size_t first, std::size_t last);

}  // namespace qv::tools_i18n
