/*
 * Computes the string value of a parsed script by walking its tree, and stops at the first
 * failure. Evaluate handles each kind of node and hands calls to CallFunction, which looks the
 * name up in the evaluator's table. The function found there gets the call unevaluated and comes
 * back to the same Evaluator for the arguments it wants. A failure is an Outcome with Ok false,
 * not an exception, so whoever evaluates a part must test Ok and return the failure before using
 * the value.
 */
#include "engine/install/edify_eval.h"

#include <charconv>

namespace tolvin::edify {

namespace {

// Only the empty string is false, so "0" and "false" are true here.
bool IsTrue(const std::string& value) {
    return !value.empty();
}

// The whole text must be the number: "12" and "-3" are read, while "12k", " 12", "+12" and a value
// too large for long long give nullopt.
std::optional<long long> Integer(const std::string& text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

Outcome WrongArguments(const Expr& call) {
    return Outcome::Failed(call.Text + "() was given the wrong number of arguments", call.Line);
}

std::map<std::string, Function> LanguageFunctions() {
    std::map<std::string, Function> functions;
    // Evaluates the condition and then the chosen branch alone, so calls in the other branch have
    // no effect. With two arguments and a false condition the value is "".
    functions["ifelse"] = [](const Expr& call, Evaluator& evaluator) {
        if (call.Parts.size() != 2 && call.Parts.size() != 3) return WrongArguments(call);
        const Outcome condition = evaluator.Evaluate(call.Parts[0]);
        if (!condition.Ok) return condition;
        if (IsTrue(condition.Value)) return evaluator.Evaluate(call.Parts[1]);
        return call.Parts.size() == 3 ? evaluator.Evaluate(call.Parts[2]) : Outcome::Of("");
    };
    // The arguments are evaluated first, so a failure inside one is reported in place of the
    // abort. The first value becomes the reason; any others are evaluated and dropped.
    functions["abort"] = [](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (const Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        return Outcome::Failed(values.empty() ? std::string("called abort()") : values.front(),
                               call.Line);
    };
    // Checks run in order and those after the first false one are not evaluated. The failure
    // carries the line of that check, which in a call spread over several lines differs from the
    // call's own.
    functions["assert"] = [](const Expr& call, Evaluator& evaluator) {
        for (const Expr& check : call.Parts) {
            const Outcome value = evaluator.Evaluate(check);
            if (!value.Ok) return value;
            if (!IsTrue(value.Value)) return Outcome::Failed("assert failed", check.Line);
        }
        return Outcome::Of("t");
    };
    const Function concat = [](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (const Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        std::string joined;
        for (const auto& value : values) joined += value;
        return Outcome::Of(joined);
    };
    functions["concat"] = concat;
    functions["is_substring"] = [](const Expr& call, Evaluator& evaluator) {
        if (call.Parts.size() != 2) return WrongArguments(call);
        std::vector<std::string> values;
        if (const Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        // The text looked for comes first: is_substring("ab", "cab") is "t", and an empty first
        // argument is found in any text.
        return Outcome::Of(Truth(values[1].find(values[0]) != std::string::npos));
    };
    for (const bool less : {true, false}) {
        // The flag is captured by value because the function outlives this loop. Equal numbers
        // give "" from both functions.
        functions[less ? "less_than_int" : "greater_than_int"] = [less](const Expr& call,
                                                                        Evaluator& evaluator) {
            if (call.Parts.size() != 2) return WrongArguments(call);
            std::vector<std::string> values;
            if (const Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
            const auto left = Integer(values[0]);
            const auto right = Integer(values[1]);
            // Recovery answers false for what is no number; so does this.
            if (!left || !right) return Outcome::Of("");
            return Outcome::Of(Truth(less ? *left < *right : *left > *right));
        };
    }
    // Waiting and printing change nothing an install leaves behind.
    for (const char* name : {"sleep", "stdout"}) {
        functions[name] = [](const Expr& call, Evaluator& evaluator) {
            std::vector<std::string> values;
            if (const Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
            // The value is the first argument as text, or "" for a call without arguments; sleep
            // does not check that it is a number.
            return Outcome::Of(values.empty() ? std::string() : values.front());
        };
    }
    return functions;
}

}  // namespace

// Recognises the failure by the exact words CallFunction writes, so the message must be changed in
// both places at once.
bool IsUnknownFunction(const Outcome& outcome) {
    return !outcome.Ok && outcome.Failure == "unknown function " + outcome.Command + "()";
}

Evaluator::Evaluator(std::map<std::string, Function> functions) : functions_(LanguageFunctions()) {
    // Assigning by name lets a given function replace the language's own one of the same name.
    for (auto& [name, function] : functions) functions_[name] = std::move(function);
}

// On failure values holds just the arguments before the failing one. On success the returned
// Outcome has an empty Value; the results are in values.
Outcome Evaluator::EvaluateArguments(const Expr& call, std::vector<std::string>& values) {
    values.clear();
    for (const Expr& argument : call.Parts) {
        Outcome value = Evaluate(argument);
        if (!value.Ok) return value;
        values.push_back(std::move(value.Value));
    }
    return Outcome::Of("");
}

Outcome Evaluator::CallFunction(const Expr& call) {
    const auto function = functions_.find(call.Text);
    if (function == functions_.end()) {
        Outcome unknown = Outcome::Failed("unknown function " + call.Text + "()", call.Line);
        // IsUnknownFunction rebuilds the message from Command, so the name has to be set together
        // with the text.
        unknown.Command = call.Text;
        return unknown;
    }
    Outcome outcome = function->second(call, *this);
    // Filled only while empty, so the innermost name survives the way out: in assert(foo()) with
    // foo unknown, Command stays "foo" when assert returns the failure.
    if (!outcome.Ok && outcome.Command.empty()) outcome.Command = call.Text;
    return outcome;
}

Outcome Evaluator::Evaluate(const Expr& expr) {
    using Kind = Expr::Kind;
    switch (expr.What) {
        case Kind::Text:
            return Outcome::Of(expr.Text);
        case Kind::Call:
            return CallFunction(expr);
        case Kind::Sequence: {
            // A sequence has the value of its last step, and "" when it has no steps.
            Outcome last = Outcome::Of("");
            for (const Expr& step : expr.Parts) {
                last = Evaluate(step);
                if (!last.Ok) return last;
            }
            return last;
        }
        case Kind::Concat: {
            std::string joined;
            for (const Expr& part : expr.Parts) {
                Outcome value = Evaluate(part);
                if (!value.Ok) return value;
                joined += value.Value;
            }
            return Outcome::Of(joined);
        }
        case Kind::Equal:
        case Kind::NotEqual: {
            const Outcome left = Evaluate(expr.Parts[0]);
            if (!left.Ok) return left;
            const Outcome right = Evaluate(expr.Parts[1]);
            if (!right.Ok) return right;
            // Comparing the result with the kind serves both operators: for "a" and "b" the values
            // differ, so Equal gives false == true, hence "", and NotEqual gives false == false,
            // hence "t".
            return Outcome::Of(Truth((left.Value == right.Value) == (expr.What == Kind::Equal)));
        }
        case Kind::And:
        case Kind::Or: {
            // Short-circuit as recovery does: && gives the right side's value when the left is
            // true, || the left's own value when it is.
            Outcome left = Evaluate(expr.Parts[0]);
            if (!left.Ok) return left;
            if (expr.What == Kind::And) {
                return IsTrue(left.Value) ? Evaluate(expr.Parts[1]) : Outcome::Of("");
            }
            return IsTrue(left.Value) ? left : Evaluate(expr.Parts[1]);
        }
        case Kind::Not: {
            const Outcome operand = Evaluate(expr.Parts[0]);
            if (!operand.Ok) return operand;
            return Outcome::Of(Truth(!IsTrue(operand.Value)));
        }
        case Kind::If: {
            const Outcome condition = Evaluate(expr.Parts[0]);
            if (!condition.Ok) return condition;
            if (IsTrue(condition.Value)) return Evaluate(expr.Parts[1]);
            // A false condition without an else part is no failure; its value is "".
            return expr.Parts.size() == 3 ? Evaluate(expr.Parts[2]) : Outcome::Of("");
        }
    }
    // Reached only when What holds none of the listed kinds, since each case above returns.
    return Outcome::Failed("unreadable expression", expr.Line);
}

}  // namespace tolvin::edify
