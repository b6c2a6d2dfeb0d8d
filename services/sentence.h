#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// A sentence of the program's own, written once: the source text (Chinese, what the run log
// and the command line print) and its English, both with the same numbered places "%1".."%9".
// "%{N|one|many}" picks a word by the number in place N, for languages that have plurals.
struct Sentence {
    std::string_view Source;
    std::string_view English;
};

// The translation context of every job line.
inline constexpr std::string_view kLinesContext = "JobLines";

// How a line looks in the window; None for events that are no line.
enum class LineLook { None, Plain, Warning, Failure };

class Said;

// What fills one place of a sentence.
struct SaidPart {
    enum class Type { Verbatim, Number, Nested, List };
    Type Of = Type::Verbatim;
    std::string Text{};         // Verbatim: a name, a path, a tool's words, as given
    std::int64_t Number = 0;    // Number
    std::vector<Said> Items{};  // Nested: one; List: all, joined by Separator
    const Sentence* Separator = nullptr;
};

// A sentence with its places filled, each place a name, a number or another sentence; said in
// a language only when rendered, so the log and the window say the same thing in their own.
class Said {
public:
    explicit Said(const Sentence& sentence) : sentence_(&sentence) {}
    Said& Text(std::string_view verbatim);
    Said& Number(std::int64_t number);
    Said& Nested(Said said);
    Said& List(std::vector<Said> items, const Sentence& separator);
    // Several sentences said one after another, as one.
    Said& Then(Said next);

    // The text in the language the lookup gives each sentence's template in.
    using Lookup = std::function<std::string(const Sentence&)>;
    std::string Render(const Lookup& lookup) const;

private:
    const Sentence* sentence_;
    std::vector<SaidPart> parts_;
    std::vector<Said> then_;
};

// Said in the program's own language, as the run log and the command line write it.
std::string InSource(const Said& said);
// Said in English.
std::string InEnglish(const Said& said);

// Fills a template's places; a "%1" inside a filled text stays as it is.
std::string FillTemplate(std::string_view pattern, const std::vector<std::string>& texts,
                         const std::vector<std::int64_t>& numbers);

}  // namespace tolvin
