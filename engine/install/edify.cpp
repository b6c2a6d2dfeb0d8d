/*
 * Turns the text of an edify script into a tree of Expr nodes, or into the first problem found and
 * its line. Lexer cuts the text into lexemes on demand, and Parser looks at one of them at a time,
 * in current_. Control runs from Sequence through Binary and Unary to Primary, which goes back to
 * Sequence for parentheses, call arguments and the parts of an if. A parse method leaves current_
 * on the first lexeme it did not use, and a failure travels up as an empty optional.
 * CalledFunctions walks a finished tree.
 */
#include "engine/install/edify.h"

#include <cctype>
#include <set>

namespace tolvin::edify {

namespace {

// Text stands for bare words and quoted strings alike, so a quoted "if" is plain text and no
// keyword. Bad covers both an unknown character and an unterminated string.
enum class Token {
    Text, Open, Close, Comma, Semicolon, Not, Plus, Equal, NotEqual, And, Or,
    If, Then, Else, Endif, End, Bad
};

// Line is where the lexeme starts, which for a string over several lines is the line of its
// opening quote.
struct Lexeme {
    Token What = Token::End;
    std::string Text{};
    int Line = 1;
};

// Paths and numbers can stand without quotes, but a name with '-' cannot: a-b reads as the word a
// and then a Bad lexeme. The cast is needed because isalnum is undefined for negative values.
bool IsWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '_' || c == ':' || c == '/' || c == '.';
}

// Gives -1 for anything but a hex digit, which Quoted uses to test the digits before it combines
// them.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Lexeme Next() {
        SkipBlanks();
        // What keeps its default, End, so the return below yields End, and does so again on each
        // further call.
        Lexeme lexeme{.Line = line_};
        if (at_ >= text_.size()) return lexeme;
        const char c = text_[at_];
        if (c == '"') return Quoted(lexeme);
        if (IsWordChar(c)) {
            const std::size_t start = at_;
            while (at_ < text_.size() && IsWordChar(text_[at_])) ++at_;
            lexeme.Text = std::string(text_.substr(start, at_ - start));
            lexeme.What = KeywordOr(lexeme.Text);
            return lexeme;
        }
        // Pairs are tried before single characters, or "!=" would come out as Not and a Bad '='.
        // At the last character the view is one long and matches none; a lone '&', '|' or '=' ends
        // up as Bad.
        const auto two = text_.substr(at_, 2);
        for (const auto& [spelling, token] : {std::pair{"&&", Token::And}, std::pair{"||", Token::Or},
                                              std::pair{"==", Token::Equal},
                                              std::pair{"!=", Token::NotEqual}}) {
            if (two == spelling) {
                at_ += 2;
                lexeme.What = token;
                return lexeme;
            }
        }
        ++at_;
        switch (c) {
            case '(': lexeme.What = Token::Open; break;
            case ')': lexeme.What = Token::Close; break;
            case ',': lexeme.What = Token::Comma; break;
            case ';': lexeme.What = Token::Semicolon; break;
            case '!': lexeme.What = Token::Not; break;
            case '+': lexeme.What = Token::Plus; break;
            default:
                // The character has already been stepped over, so the lexer moves on even here. A
                // Text of length one is how Describe tells this case from an unterminated string.
                lexeme.What = Token::Bad;
                lexeme.Text = std::string(1, c);
                break;
        }
        return lexeme;
    }

private:
    static Token KeywordOr(const std::string& word) {
        if (word == "if") return Token::If;
        if (word == "then") return Token::Then;
        if (word == "else") return Token::Else;
        if (word == "endif") return Token::Endif;
        return Token::Text;
    }

    // Blanks, line breaks and comments; a comment counts only when a line break ends it.
    void SkipBlanks() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t') {
                ++at_;
            } else if (c == '\n') {
                ++at_;
                ++line_;
            } else if (c == '#') {
                const std::size_t end = text_.find('\n', at_);
                // The '#' is left in place, and Next then returns it as a Bad lexeme.
                if (end == std::string_view::npos) return;
                // Stops on the line break rather than after it, so that the next turn counts the
                // line.
                at_ = end;
            } else {
                return;
            }
        }
    }

    // The lexeme comes in with its starting line set; line_ goes on counting the breaks inside the
    // string.
    Lexeme Quoted(Lexeme lexeme) {
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                lexeme.What = Token::Text;
                return lexeme;
            }
            if (c == '\n') ++line_;
            // A backslash that is the very last character also lands here, and the loop then ends
            // as unterminated.
            if (c != '\\' || at_ >= text_.size()) {
                lexeme.Text += c;
                continue;
            }
            // Only looked at so far: when no escape matches, at_ stays and the next turn reads
            // this character as an ordinary one, so \q gives both characters.
            const char escaped = text_[at_];
            if (escaped == 'n' || escaped == 't' || escaped == '"' || escaped == '\\') {
                lexeme.Text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
                ++at_;
            } else if (escaped == 'x' && at_ + 2 < text_.size() &&
                       HexValue(text_[at_ + 1]) >= 0 && HexValue(text_[at_ + 2]) >= 0) {
                // \x41 gives 4 * 16 + 1 = 65, the letter A. at_ stands on the x, so three steps
                // pass it and both digits.
                lexeme.Text += static_cast<char>(HexValue(text_[at_ + 1]) * 16 +
                                                 HexValue(text_[at_ + 2]));
                at_ += 3;
            } else {
                // Any other backslash is kept as it stands, as recovery keeps it.
                lexeme.Text += c;
            }
        }
        lexeme.What = Token::Bad;
        lexeme.Text = "unterminated string";
        return lexeme;
    }

    // A view, so the script's text must outlive the lexer.
    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;
};

// Lowest to highest: `;`, `||`, `&&`, `==` and `!=`, `+`, then `!` and the primaries. Every
// binary operator groups to the left.
class Parser {
public:
    // Loads the first lexeme, since the parse methods expect current_ to be filled when they
    // start.
    explicit Parser(std::string_view text) : lexer_(text) { Advance(); }

    ParseResult Run() {
        ParseResult result;
        // A sequence needs at least one expression, so an empty script fails with "expected an
        // expression but found end of script".
        std::optional<Expr> script = Sequence(0);
        // Sequence stops at the first lexeme that cannot continue it. In a b that is the second
        // word, which would otherwise be dropped unnoticed.
        if (script && current_.What != Token::End) script = Fail("unexpected " + Describe());
        if (script) {
            result.Script = std::move(script);
        } else {
            result.Problem = problem_;
            result.ProblemLine = problemLine_;
        }
        return result;
    }

private:
    void Advance() { current_ = lexer_.Next(); }

    // Keeps the first problem and the line current_ is on at that moment, so call it before
    // advancing past the offending lexeme.
    std::optional<Expr> Fail(const std::string& problem) {
        if (problem_.empty()) {
            problem_ = problem;
            problemLine_ = current_.Line;
        }
        return std::nullopt;
    }

    std::string Describe() const {
        switch (current_.What) {
            case Token::End: return "end of script";
            case Token::Text: return "\"" + current_.Text + "\"";
            case Token::Bad:
                return current_.Text.size() == 1 ? "character '" + current_.Text + "'"
                                                 : current_.Text;
            default: return "operator or keyword";
        }
    }

    static Expr Node(Expr::Kind kind, std::vector<Expr> parts, int line) {
        return Expr{.What = kind, .Text = {}, .Parts = std::move(parts), .Line = line};
    }

    // a; b; c — one node for the whole run, so a script of thousands of statements is no
    // thousands-deep tree. A trailing `;` closes an expression without starting another.
    std::optional<Expr> Sequence(int depth) {
        // Parentheses, arguments and if parts each come back here one level deeper, so this test
        // bounds the recursion and with it the use of the stack.
        if (depth > kMaxDepth) return Fail("nested too deep");
        auto first = Binary(0, depth);
        if (!first) return std::nullopt;
        Expr sequence = Node(Expr::Kind::Sequence, {}, first->Line);
        sequence.Parts.push_back(std::move(*first));
        while (current_.What == Token::Semicolon) {
            Advance();
            // Going back to the loop test lets a;; b pass as two statements. A lexeme that starts
            // nothing is left for the caller to accept or refuse.
            if (!StartsExpression()) continue;
            auto next = Binary(0, depth);
            if (!next) return std::nullopt;
            sequence.Parts.push_back(std::move(*next));
        }
        // A single expression is returned bare, so a Sequence node has at least two parts.
        if (sequence.Parts.size() == 1) return std::move(sequence.Parts.front());
        return sequence;
    }

    // Must name the same lexemes that Unary and Primary can begin with; one missing here would be
    // refused after a semicolon though it is accepted elsewhere.
    bool StartsExpression() const {
        return current_.What == Token::Text || current_.What == Token::Open ||
               current_.What == Token::Not || current_.What == Token::If;
    }

    // `+` makes one node of all its operands, as recovery's concat takes any number; the
    // other operators nest to the left, each link counted against the depth.
    std::optional<Expr> Binary(int level, int depth) {
        // One row per level, loosest first, and level is the row's index. Rows with a single
        // operator repeat it so that one comparison serves them all.
        static constexpr Token kLevels[][2] = {{Token::Or, Token::Or},
                                               {Token::And, Token::And},
                                               {Token::Equal, Token::NotEqual},
                                               {Token::Plus, Token::Plus}};
        constexpr int kLevelCount = 4;
        if (level == kLevelCount) return Unary(depth);
        auto left = Binary(level + 1, depth);
        int links = 0;
        // The right side is read one level tighter, so the loop groups to the left: a == b != c
        // becomes NotEqual(Equal(a, b), c).
        while (left && (current_.What == kLevels[level][0] || current_.What == kLevels[level][1])) {
            const Expr::Kind kind = KindOf(current_.What);
            // Each link puts the tree one level deeper without any recursion here, and code that
            // walks the tree, such as CollectCalls, recurses that far. The ++ is skipped for `+`,
            // whose operands lie side by side.
            if (kind != Expr::Kind::Concat && depth + ++links > kMaxDepth) {
                return Fail("nested too deep");
            }
            Advance();
            auto right = Binary(level + 1, depth);
            if (!right) return std::nullopt;
            // links is above 0 only when this loop built the node. So a + b + c is one node of
            // three parts, while (a + b) + c starts with links at 0 and keeps the inner node as
            // its first part.
            if (kind == Expr::Kind::Concat && left->What == Expr::Kind::Concat && links > 0) {
                left->Parts.push_back(std::move(*right));
                continue;
            }
            // Read before left is moved from in the next statement.
            const int line = left->Line;
            left = Node(kind, {std::move(*left), std::move(*right)}, line);
            if (kind == Expr::Kind::Concat) links = 1;
        }
        return left;
    }

    static Expr::Kind KindOf(Token op) {
        switch (op) {
            case Token::Or: return Expr::Kind::Or;
            case Token::And: return Expr::Kind::And;
            case Token::Equal: return Expr::Kind::Equal;
            case Token::NotEqual: return Expr::Kind::NotEqual;
            default: return Expr::Kind::Concat;
        }
    }

    std::optional<Expr> Unary(int depth) {
        // A run of `!` recurses here without passing through Sequence, so the depth has to be
        // tested here as well.
        if (depth > kMaxDepth) return Fail("nested too deep");
        if (current_.What != Token::Not) return Primary(depth);
        const int line = current_.Line;
        Advance();
        // The operand is another Unary and not a Binary, so !a == b compares !a with b.
        auto operand = Unary(depth + 1);
        if (!operand) return std::nullopt;
        return Node(Expr::Kind::Not, {std::move(*operand)}, line);
    }

    std::optional<Expr> Primary(int depth) {
        const int line = current_.Line;
        switch (current_.What) {
            case Token::Text: {
                // Taken out before Advance overwrites current_.
                std::string text = std::move(current_.Text);
                Advance();
                // A quoted string followed by '(' is a call too, as both spellings arrive as Text.
                if (current_.What != Token::Open) {
                    return Expr{.What = Expr::Kind::Text, .Text = std::move(text), .Parts = {},
                                .Line = line};
                }
                Advance();
                return Call(std::move(text), line, depth);
            }
            case Token::Open: {
                Advance();
                auto inner = Sequence(depth + 1);
                if (!inner) return std::nullopt;
                if (current_.What != Token::Close) return Fail("expected ')' but found " + Describe());
                Advance();
                // Parentheses leave no node of their own; they show only in the shape of the tree.
                return inner;
            }
            case Token::If:
                Advance();
                return Conditional(line, depth);
            default:
                return Fail("expected an expression but found " + Describe());
        }
    }

    // Starts just after the '(' and consumes the matching ')'.
    std::optional<Expr> Call(std::string name, int line, int depth) {
        Expr call{.What = Expr::Kind::Call, .Text = std::move(name), .Parts = {}, .Line = line};
        if (current_.What == Token::Close) {
            Advance();
            return call;
        }
        for (;;) {
            // An argument is a whole sequence, so f(a; b, c) has two. After a comma one must
            // follow: f(a,) fails.
            auto argument = Sequence(depth + 1);
            if (!argument) return std::nullopt;
            call.Parts.push_back(std::move(*argument));
            if (current_.What == Token::Close) {
                Advance();
                return call;
            }
            if (current_.What != Token::Comma) {
                return Fail("expected ',' or ')' in the call of " + call.Text + " but found " +
                            Describe());
            }
            Advance();
        }
    }

    // Starts just after the `if`. The node has two parts, condition and then branch, or three with
    // an else, so whoever reads it must check the count before using the third.
    std::optional<Expr> Conditional(int line, int depth) {
        std::vector<Expr> parts;
        auto condition = Sequence(depth + 1);
        if (!condition) return std::nullopt;
        parts.push_back(std::move(*condition));
        if (current_.What != Token::Then) return Fail("expected then but found " + Describe());
        Advance();
        auto then = Sequence(depth + 1);
        if (!then) return std::nullopt;
        parts.push_back(std::move(*then));
        if (current_.What == Token::Else) {
            Advance();
            auto otherwise = Sequence(depth + 1);
            if (!otherwise) return std::nullopt;
            parts.push_back(std::move(*otherwise));
        }
        if (current_.What != Token::Endif) return Fail("expected endif but found " + Describe());
        Advance();
        return Node(Expr::Kind::If, std::move(parts), line);
    }

    Lexer lexer_;
    Lexeme current_;
    // Empty means no problem yet, which Fail relies on to keep the first one.
    std::string problem_;
    int problemLine_ = 0;
};

// A call is noted before its arguments: f(g(), f()) gives f, g. The set filters repeats and the
// vector keeps the order of first appearance.
void CollectCalls(const Expr& expr, std::set<std::string>& seen, std::vector<std::string>& names) {
    if (expr.What == Expr::Kind::Call && seen.insert(expr.Text).second) names.push_back(expr.Text);
    for (const Expr& part : expr.Parts) CollectCalls(part, seen, names);
}

}  // namespace

ParseResult Parse(std::string_view script) {
    // The nodes own their text, so the tree can outlive script.
    return Parser(script).Run();
}

std::vector<std::string> CalledFunctions(const Expr& script) {
    std::set<std::string> seen;
    std::vector<std::string> names;
    CollectCalls(script, seen, names);
    return names;
}

}  // namespace tolvin::edify
