// An updater-script comes from the package: any bytes must parse or be refused without a fault,
// within the depth bound, and whatever parses must run to a value or a told failure, every
// function it calls named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/install/edify.h"
#include "engine/install/edify_eval.h"

using namespace tolvin::edify;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParseResult parsed = Parse(text);
    if (!parsed.Script) {
        if (parsed.Problem.empty() || parsed.ProblemLine < 1) std::abort();
        return 0;
    }
    // Every function the script names answers with its first argument, so each path runs.
    std::map<std::string, Function> functions;
    for (const auto& name : CalledFunctions(*parsed.Script)) {
        functions.emplace(name, [](const Expr& call, Evaluator& evaluator) {
            std::vector<std::string> values;
            if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
            return Outcome::Of(values.empty() ? std::string() : values.front());
        });
    }
    Evaluator evaluator(std::move(functions));
    const Outcome outcome = evaluator.Evaluate(*parsed.Script);
    if (!outcome.Ok && (outcome.Failure.empty() || outcome.Line < 1)) std::abort();
    return 0;
}
