/*
 * Builds a line as a tree of sentences and turns it into text only on request, in the language a
 * lookup picks. The adders append parts in place order, so the first fills %1. Render makes a
 * string of each part, passing the same lookup down to nested sentences, and hands template, texts
 * and numbers to FillTemplate. Sentences are held by pointer and must outlive the Said that uses
 * them.
 */
#include "services/sentence.h"

namespace tolvin {

Said& Said::Text(std::string_view verbatim) {
    parts_.push_back({.Of = SaidPart::Type::Verbatim, .Text = std::string(verbatim)});
    return *this;
}

Said& Said::Number(std::int64_t number) {
    parts_.push_back({.Of = SaidPart::Type::Number, .Number = number});
    return *this;
}

Said& Said::Nested(Said said) {
    SaidPart part{.Of = SaidPart::Type::Nested};
    part.Items.push_back(std::move(said));
    parts_.push_back(std::move(part));
    return *this;
}

Said& Said::List(std::vector<Said> items, const Sentence& separator) {
    parts_.push_back(
        {.Of = SaidPart::Type::List, .Items = std::move(items), .Separator = &separator});
    return *this;
}

Said& Said::Then(Said next) {
    then_.push_back(std::move(next));
    return *this;
}

std::string Said::Render(const Lookup& lookup) const {
    std::vector<std::string> texts;
    std::vector<std::int64_t> numbers;
    for (const SaidPart& part : parts_) {
        std::int64_t number = 0;
        std::string text;
        switch (part.Of) {
            case SaidPart::Type::Verbatim:
                text = part.Text;
                break;
            case SaidPart::Type::Number:
                number = part.Number;
                text = std::to_string(part.Number);
                break;
            case SaidPart::Type::Nested:
                text = part.Items.front().Render(lookup);
                break;
            case SaidPart::Type::List: {
                const std::string separator = lookup(*part.Separator);
                for (std::size_t i = 0; i < part.Items.size(); ++i) {
                    if (i > 0) text += separator;
                    text += part.Items[i].Render(lookup);
                }
                break;
            }
        }
        texts.push_back(std::move(text));
        // Both vectors grow by one for each part, so a place has the same index in either. A part
        // that is no number leaves 0.
        numbers.push_back(number);
    }
    std::string line = FillTemplate(lookup(*sentence_), texts, numbers);
    for (const Said& next : then_) line += next.Render(lookup);
    return line;
}

std::string InSource(const Said& said) {
    return said.Render([](const Sentence& s) { return std::string(s.Source); });
}

std::string InEnglish(const Said& said) {
    return said.Render([](const Sentence& s) { return std::string(s.English); });
}

namespace {

// "|"-separated choices of a plural place, after its number.
std::string_view Choice(std::string_view choices, std::int64_t number) {
    const std::size_t bar = choices.find('|');
    if (bar == std::string_view::npos) return choices;
    // For "file is|files are", 1 picks "file is"; 0 and 2 pick "files are".
    return number == 1 ? choices.substr(0, bar) : choices.substr(bar + 1);
}

}  // namespace

std::string FillTemplate(std::string_view pattern, const std::vector<std::string>& texts,
                         const std::vector<std::int64_t>& numbers) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A % at the very end has nothing after it to read and is printed as it is.
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const char next = pattern[i + 1];
        if (next >= '1' && next <= '9') {
            const auto place = static_cast<std::size_t>(next - '1');
            // A place with no part to fill it vanishes from the line.
            if (place < texts.size()) out += texts[place];
            ++i;
            continue;
        }
        const std::size_t end = pattern.find('}', i);
        // In "%{1|one|many}" the digit is at i + 2, the first bar at i + 3, and the choices run
        // from i + 4 up to the brace, end - i - 4 characters. A form that does not match falls
        // through and its % is printed.
        if (next == '{' && end != std::string_view::npos && i + 3 < end && pattern[i + 2] >= '1' &&
            pattern[i + 2] <= '9' && pattern[i + 3] == '|') {
            const auto place = static_cast<std::size_t>(pattern[i + 2] - '1');
            const std::int64_t number = place < numbers.size() ? numbers[place] : 0;
            out += Choice(pattern.substr(i + 4, end - i - 4), number);
            i = end;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace tolvin
