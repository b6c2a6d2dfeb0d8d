#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::edify {

// The language of a package's updater-script as recovery reads it: strings (quoted, or bare
// words of letters, digits and "_:/."), calls `name(arg, …)`, `;`, `+`, `==`, `!=`, `&&`,
// `||`, `!` and `if … then … [else …] endif`, `#` comments to the end of a line. Every value
// is a string; any but "" is true.
struct Expr {
    enum class Kind { Text, Call, Sequence, Concat, Equal, NotEqual, And, Or, Not, If };
    Kind What = Kind::Text;
    std::string Text;         // a string's value, or the name called
    std::vector<Expr> Parts;  // operands, arguments, or condition, then, else
    int Line = 0;             // 1-based line of the script where it begins
};

struct ParseResult {
    std::optional<Expr> Script;  // unset when the text is no script recovery would run
    std::string Problem;         // what is wrong, for a person who reads scripts
    int ProblemLine = 0;
};

// Nested deeper than this, a script is refused rather than parsed: no real one comes close,
// and a made-up one must not exhaust the stack.
inline constexpr int kMaxDepth = 200;

// Reads a script as recovery does, refusing what recovery refuses (a carriage return, a `#`
// comment at the very end without a line break, a stray character).
ParseResult Parse(std::string_view script);

// The names of every function the script calls, each once, in the order first met.
std::vector<std::string> CalledFunctions(const Expr& script);

}  // namespace tolvin::edify
