#include "engine/rom/updater_script.h"

#include <algorithm>
#include <cctype>

namespace tolvin {

namespace {

constexpr std::string_view kRangeSha1 = "range_sha1";

// A cursor over Edify text that knows what is code: it steps over comments ("#" to the end
// of the line) and reads string literals with their backslash escapes.
class Scanner {
public:
    explicit Scanner(std::string_view text, std::size_t at = 0) : text_(text), at_(at) {}

    std::size_t At() const { return at_; }
    bool AtEnd() const { return at_ >= text_.size(); }

    void SkipSpace() {
        while (!AtEnd()) {
            const char c = text_[at_];
            if (c == '#') {
                while (!AtEnd() && text_[at_] != '\n') ++at_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++at_;
            } else {
                return;
            }
        }
    }

    bool Take(std::string_view token) {
        SkipSpace();
        if (text_.substr(at_, token.size()) != token) return false;
        at_ += token.size();
        return true;
    }

    std::optional<ScriptLiteral> Literal() {
        SkipSpace();
        if (AtEnd() || text_[at_] != '"') return std::nullopt;
        ScriptLiteral literal;
        literal.Begin = ++at_;
        while (!AtEnd() && text_[at_] != '"') {
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
            ++at_;
        }
        if (AtEnd()) return std::nullopt;
        literal.End = at_++;
        literal.Text = std::string(text_.substr(literal.Begin, literal.End - literal.Begin));
        return literal;
    }

    // A device argument: a literal, or map_partition("<name>") as scripts for logical
    // partitions name theirs, told then by the text "map_partition(\"<name>\")" wherever it
    // is written.
    std::optional<ScriptLiteral> Device() {
        const std::size_t start = at_;
        if (auto literal = Literal()) return literal;
        at_ = start;
        std::optional<ScriptLiteral> name;
        if (Take("map_partition") && Take("(")) name = Literal();
        if (!name || !Take(")")) {
            at_ = start;
            return std::nullopt;
        }
        name->Text = "map_partition(\"" + name->Text + "\")";
        return name;
    }

    // Moves to the next place where code (not a comment, not a string) starts with word as a
    // whole identifier, and past it. False at the end.
    bool NextWord(std::string_view word) {
        while (!AtEnd()) {
            const char c = text_[at_];
            if (c == '#') {
                SkipSpace();
            } else if (c == '"') {
                if (!Literal()) return false;
            } else if (IsWordChar(c)) {
                const std::size_t start = at_;
                while (!AtEnd() && IsWordChar(text_[at_])) ++at_;
                if (text_.substr(start, at_ - start) == word) return true;
            } else {
                ++at_;
            }
        }
        return false;
    }

private:
    static bool IsWordChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }

    std::string_view text_;
    std::size_t at_;
};

// The literal just before position end, with only blanks and "==" between: the left side of
// `"<sha1>" == range_sha1(...)`.
std::optional<ScriptLiteral> LiteralBeforeEquals(std::string_view script, std::size_t end) {
    std::size_t at = end;
    const auto skipBack = [&] {
        while (at > 0 && std::isspace(static_cast<unsigned char>(script[at - 1]))) --at;
    };
    skipBack();
    if (at < 2 || script.substr(at - 2, 2) != "==") return std::nullopt;
    at -= 2;
    skipBack();
    if (at == 0 || script[at - 1] != '"') return std::nullopt;
    const std::size_t close = at - 1;
    if (close == 0) return std::nullopt;
    const std::size_t open = script.rfind('"', close - 1);
    if (open == std::string_view::npos) return std::nullopt;
    return ScriptLiteral{std::string(script.substr(open + 1, close - open - 1)), open + 1, close};
}

// The check made by the range_sha1 call whose name ends at nameEnd, when it has the form read.
std::optional<RangeCheck> CheckAt(std::string_view script, std::size_t nameEnd) {
    const std::size_t callStart = nameEnd - kRangeSha1.size();
    Scanner call(script, nameEnd);
    if (!call.Take("(")) return std::nullopt;
    auto device = call.Device();
    if (!device || !call.Take(",")) return std::nullopt;
    auto ranges = call.Literal();
    if (!ranges || !call.Take(")")) return std::nullopt;
    std::optional<ScriptLiteral> sha1;
    Scanner after(script, call.At());
    if (after.Take("==")) sha1 = after.Literal();
    if (!sha1) sha1 = LiteralBeforeEquals(script, callStart);
    if (!sha1) return std::nullopt;
    return RangeCheck{std::move(*device), std::move(*ranges), std::move(*sha1)};
}

}  // namespace

std::vector<RangeCheck> FindRangeChecks(std::string_view script) {
    std::vector<RangeCheck> checks;
    Scanner scanner(script);
    while (scanner.NextWord(kRangeSha1)) {
        if (auto check = CheckAt(script, scanner.At())) checks.push_back(std::move(*check));
    }
    return checks;
}

std::vector<UnreadRangeSha1> FindUnreadRangeSha1(std::string_view script) {
    std::vector<UnreadRangeSha1> unread;
    Scanner scanner(script);
    while (scanner.NextWord(kRangeSha1)) {
        const std::size_t nameEnd = scanner.At();
        if (CheckAt(script, nameEnd)) continue;
        UnreadRangeSha1 call{nameEnd - kRangeSha1.size(), std::nullopt};
        Scanner arguments(script, nameEnd);
        if (arguments.Take("(")) {
            auto device = arguments.Device();
            if (device && arguments.Take(",")) call.Device = std::move(device->Text);
        }
        unread.push_back(std::move(call));
    }
    return unread;
}

std::optional<std::string> PartitionWrittenTo(std::string_view script, std::string_view device) {
    constexpr std::string_view kListEnding = ".transfer.list";
    Scanner scanner(script);
    while (scanner.NextWord("block_image_update")) {
        Scanner call(script, scanner.At());
        if (!call.Take("(")) continue;
        const auto written = call.Device();
        if (!written || written->Text != device || !call.Take(",") ||
            !call.Take("package_extract_file") || !call.Take("(")) {
            continue;
        }
        const auto list = call.Literal();
        if (!list || list->Text.size() <= kListEnding.size() ||
            !list->Text.ends_with(kListEnding)) {
            continue;
        }
        return list->Text.substr(0, list->Text.size() - kListEnding.size());
    }
    return std::nullopt;
}

std::string WithRangeChecks(std::string_view script, std::vector<RangeCheckUpdate> updates) {
    struct Edit {
        std::size_t Begin;
        std::size_t End;
        std::string Text;
    };
    std::vector<Edit> edits;
    for (auto& update : updates) {
        edits.push_back({update.Check.Ranges.Begin, update.Check.Ranges.End, update.Ranges});
        edits.push_back({update.Check.Sha1.Begin, update.Check.Sha1.End, update.Sha1});
    }
    // From the end backwards, so that each edit's place is still where it was found.
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.Begin > b.Begin; });
    std::string rewritten(script);
    for (const auto& edit : edits) {
        rewritten.replace(edit.Begin, edit.End - edit.Begin, edit.Text);
    }
    return rewritten;
}

}  // namespace tolvin
