// The updater-script language as recovery reads and runs it: values of expressions, the lines
// a failure is told on, what recovery refuses to read, and unknown functions named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/install/edify.h"
#include "engine/install/edify_eval.h"

namespace tolvin::edify {
namespace {

// A script that does not parse comes back as a failed Outcome whose text starts with "parse: ", so
// a refused script can't pass for the run-time failure a case expects. With no functions given, a
// script has just what the evaluator itself knows, such as concat, ifelse and abort.
Outcome RunScript(const std::string& script, std::map<std::string, Function> functions = {}) {
    const ParseResult parsed = Parse(script);
    if (!parsed.Script) return Outcome::Failed("parse: " + parsed.Problem, parsed.ProblemLine);
    Evaluator evaluator(std::move(functions));
    return evaluator.Evaluate(*parsed.Script);
}

TEST(Edify, ExpressionsHaveTheValuesRecoveryGives) {
    // The second string is the value, or the failure text where the script fails. Truth is "t" and
    // falsehood the empty string, while && and || hand on an operand: "a" && "b" gives "b". The
    // integer functions compare numbers, since as text "3" would not come before "10". For
    // precedence, "" && "x" || "z" must give "z"; were || the tighter one, it would give "".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("a" + "b")", "ab"},
        {"a + b + c", "abc"},
        {"/dev/block/platform/msm_sdcc.1/mmcblk0p12", "/dev/block/platform/msm_sdcc.1/mmcblk0p12"},
        {R"("x" == "x")", "t"},
        {R"("x" != "x")", ""},
        {R"("" || "b")", "b"},
        {R"("a" || abort("not reached"))", "a"},
        {R"("" && abort("not reached"))", ""},
        {R"("a" && "b")", "b"},
        {R"(!"")", "t"},
        {R"(!"a")", ""},
        {R"(if "" then "y" else "n" endif)", "n"},
        {R"(if "x" then "y" endif)", "y"},
        {R"(if "" then "y" endif)", ""},
        {R"(ifelse("", "y", "n"))", "n"},
        {R"(ifelse("x", "y"))", "y"},
        {R"("a"; "b";)", "b"},
        {R"("a";;)", "a"},
        {R"(concat("a", "b", "c"))", "abc"},
        {R"(concat("a"; "b", "c"))", "bc"},
        {R"(concat())", ""},
        {R"(is_substring("ab", "xaby"))", "t"},
        {R"(less_than_int("3", "10"))", "t"},
        {R"(greater_than_int("x", "1"))", ""},
        {R"("\x41\n\t\"\\")", "A\n\t\"\\"},
        {R"("\q")", "\\q"},
        // `+` binds tighter than `==`, `==` tighter than `&&`, `&&` tighter than `||`.
        {R"("a" + "b" == "ab" && "yes")", "yes"},
        {R"("" && "x" || "z")", "z"},
        {R"(!"" == "")", ""},
        {"# a comment\n\"x\" # and another\n", "x"},
        {R"("called"("a"))", "unknown function called()"},
    };
    for (const auto& [script, value] : cases) {
        const Outcome outcome = RunScript(script);
        // Taking the failure text when Ok is false lets one table hold both outcomes, and makes an
        // unexpected failure print its reason instead of an empty value.
        EXPECT_EQ(outcome.Ok ? outcome.Value : outcome.Failure, value) << script;
    }
}

TEST(Edify, AFailureStopsTheScriptAndSaysWhereAndWhy) {
    std::vector<std::string> printed;
    // The lambda holds printed by reference, so each copy of the map that RunScript takes writes
    // to this one vector.
    const std::map<std::string, Function> functions = {
        {"ui_print", [&printed](const Expr& call, Evaluator& evaluator) {
             std::vector<std::string> values;
             // A failure among the arguments is returned unchanged before anything is printed.
             // That is why ui_print("a" + abort("inner")) fails with "inner" and leaves printed
             // empty.
             if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
             for (const auto& value : values) printed.push_back(value);
             return Outcome::Of("");
         }}};
    struct Case {
        std::string Script;
        std::string Failure;
        int Line;
        // What ui_print took before the failure. A "two" here would mean the script ran on past
        // abort.
        std::vector<std::string> Printed;
    };
    const std::vector<Case> cases = {
        {"ui_print(\"one\");\nabort(\"stop here\");\nui_print(\"two\");", "stop here", 2, {"one"}},
        {"ui_print(\"one\");\n\nassert(\"t\",\n       \"\");", "assert failed", 4, {"one"}},
        {"ui_print(\"one\");\nif \"t\" then\n  frobnicate(\"x\")\nendif;",
         "unknown function frobnicate()", 3, {"one"}},
        {"ui_print(\"a\" + abort(\"inner\"));", "inner", 1, {}},
        {"is_substring(\"a\");", "is_substring() was given the wrong number of arguments", 1, {}},
    };
    for (const Case& c : cases) {
        // The vector is shared by all cases, so lines left from the one before would break the
        // comparison.
        printed.clear();
        const Outcome outcome = RunScript(c.Script, functions);
        EXPECT_FALSE(outcome.Ok) << c.Script;
        EXPECT_EQ(outcome.Failure, c.Failure) << c.Script;
        EXPECT_EQ(outcome.Line, c.Line) << c.Script;
        EXPECT_EQ(printed, c.Printed) << c.Script;
    }
}

TEST(Edify, WhatRecoveryCannotReadIsRefusedWithItsLine) {
    const std::vector<std::pair<std::string, int>> cases = {
        {R"("a" +)", 1},
        {"if \"a\" then\n\"b\"", 2},
        {R"(f("a" "b"))", 1},
        {"ui_print(\"a\");\r\n", 1},  // recovery reads no carriage return
        {"\"a\";\n# a last comment without a line break", 2},
        {"\"never ends", 1},
        {"(\"a\"", 1},
        {";", 1},
        {"", 1},
        {R"("a" = "b")", 1},
        {"ui_print(\"x\");\nmount(/dev/block/by-name/system)", 2},  // no '-' in a bare word
    };
    for (const auto& [script, line] : cases) {
        const ParseResult parsed = Parse(script);
        // RunScript tells a refusal by the empty Script alone, so no half-read script may be
        // handed back beside a Problem.
        EXPECT_FALSE(parsed.Script.has_value()) << script;
        EXPECT_FALSE(parsed.Problem.empty()) << script;
        EXPECT_EQ(parsed.ProblemLine, line) << script;
    }
}

// Brackets, prefix operators and chains of && each use up depth, while statements and + chains
// must not.
TEST(Edify, DepthIsBoundedButLongScriptsAreNot) {
    EXPECT_EQ(Parse(std::string(kMaxDepth + 5, '(') + "\"a\"" + std::string(kMaxDepth + 5, ')'))
                  .Problem,
              "nested too deep");
    EXPECT_EQ(Parse(std::string(kMaxDepth + 5, '!') + "\"a\"").Problem, "nested too deep");
    std::string chain = "\"a\"";
    // The text is flat, without a bracket in it, yet each && counts as one level deeper.
    for (int i = 0; i < kMaxDepth + 5; ++i) chain += " && \"a\"";
    EXPECT_EQ(Parse(chain).Problem, "nested too deep");
    // A full ROM's script has thousands of statements and long concatenations.
    std::string script;
    for (int i = 0; i < 100000; ++i) script += "\"s" + std::to_string(i) + "\";\n";
    std::string concat = "\"x\"";
    // A parser or evaluator that recursed once for each + could run out of stack here. The result
    // is the first "x" and 100000 times "y", so 100001 characters.
    for (int i = 0; i < 100000; ++i) concat += " + \"y\"";
    EXPECT_EQ(RunScript(script).Value, "s99999");
    EXPECT_EQ(RunScript(concat).Value.size(), 100001u);
}

TEST(Edify, EveryCalledFunctionIsNamedOnce) {
    // The names are collected without running the script, so calls inside a condition, a branch or
    // an argument count too. They come in order of first appearance, and the second ui_print adds
    // nothing.
    const ParseResult parsed = Parse(
        "ui_print(\"x\"); mount(\"ext4\", \"EMMC\", \"/dev/block/system\", \"/system\");\n"
        "if is_mounted(\"/system\") then unmount(\"/system\") endif; ui_print(getprop(\"a\"));");
    ASSERT_TRUE(parsed.Script);
    EXPECT_EQ(CalledFunctions(*parsed.Script),
              (std::vector<std::string>{"ui_print", "mount", "is_mounted", "unmount", "getprop"}));
}

}  // namespace
}  // namespace tolvin::edify
