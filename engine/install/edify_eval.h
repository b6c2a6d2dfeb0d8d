#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/install/edify.h"

namespace tolvin::edify {

// What evaluating gave: a value, or why the script stopped there (an abort, a failed assert,
// a function that failed or is not known) and on which line.
struct Outcome {
    bool Ok = true;
    std::string Value;
    std::string Failure;
    int Line = 0;
    std::string Command;  // the function that failed, the innermost one
    std::string Path;     // the file or device it failed on, when it was about one

    static Outcome Of(std::string value) { return {true, std::move(value), {}, 0, {}, {}}; }
    static Outcome Failed(std::string why, int line) { return {false, {}, std::move(why), line, {}, {}}; }
};

// Whether a failure is a call of a function the evaluator does not know.
bool IsUnknownFunction(const Outcome& outcome);

inline std::string Truth(bool value) {
    return value ? "t" : "";
}

class Evaluator;

// A function the script may call. It gets the call unevaluated, as recovery's functions do,
// and evaluates what it needs through the evaluator.
using Function = std::function<Outcome(const Expr& call, Evaluator& evaluator)>;

// Runs a parsed script with the language's own functions (ifelse, abort, assert, concat,
// is_substring, less_than_int, greater_than_int, sleep, stdout) and those given. A call of a
// function neither knows stops the script with its name, never guessed at.
class Evaluator {
public:
    explicit Evaluator(std::map<std::string, Function> functions = {});

    Outcome Evaluate(const Expr& expr);
    // Each argument of a call, evaluated in order; the first failure, if any.
    Outcome EvaluateArguments(const Expr& call, std::vector<std::string>& values);

private:
    Outcome CallFunction(const Expr& call);

    std::map<std::string, Function> functions_;
};

}  // namespace tolvin::edify
