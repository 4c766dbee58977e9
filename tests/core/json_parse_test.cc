/*
 * Exercises three ways of reading JSON text that share the nesting limit kJsonDepthLimit: parsing
 * everything, parsing while leaving out object members that nest too deep, and building just the
 * members a predicate asks for. Each reports refused text as a discarded value, not as an
 * exception. Two helpers build texts of an exact depth, so that cases can sit right at the limit
 * and one level past it.
 */
#include "json_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plumo {
namespace {

// Each level is one pair of brackets around `inside`: nested_lists(2, "7") gives [[7]]. With
// nothing inside, the innermost list is empty, which is still valid JSON.
std::string nested_lists(int levels, const std::string& inside = "") {
    return std::string(levels, '[') + inside + std::string(levels, ']');
}

// nested_objects(2) gives {"a": {"a": 1}}. The innermost member needs the 1, since a name without
// a value would be refused as broken text whatever its depth.
std::string nested_objects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += R"({"a": )";
    text += "1";
    return text + std::string(levels, '}');
}

TEST(ParseJson, RefusesTextThatNestsDeeperThanTheLimit) {
    const struct {
        const char* what;
        std::string text;
        bool refused;
    } cases[] = {
        {"at the limit", nested_lists(kJsonDepthLimit), false},
        {"one level more", nested_lists(kJsonDepthLimit + 1), true},
        {"objects at the limit", nested_objects(kJsonDepthLimit), false},
        {"objects one level more", nested_objects(kJsonDepthLimit + 1), true},
        {"100000 levels", nested_lists(100000), true},
        {"deep inside an object", R"({"a": 1, "b": )" + nested_lists(100000) + "}", true},
        {"brackets inside a text are text", "[\"" + std::string(100000, '[') + "\"]", false},
        {"an escaped quote does not end the text", R"(["\"[[[[", 1])", false},
        {"an escaped backslash does", R"(["\\", [[1]]])", false},
        {"not JSON at all", "[1, 2", true},
        {"empty", "", true},
    };
    for (const auto& [what, text, refused] : cases) {
        EXPECT_EQ(parse_json(text).is_discarded(), refused) << what;
    }
}

TEST(ParseJson, ReadsOrdinaryTextAsTheLibraryDoes) {
    const std::string text = R"({"z": [1, {"y": "x"}], "a": null, "u": "\u00fc"})";
    const Json parsed = parse_json(text);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed, Json::parse(text));
    // The equality above would also hold for a type that sorts its members; then "a" would come
    // first here.
    EXPECT_EQ(parsed.begin().key(), "z") << "member order kept";
}

// The enclosing object counts as a level, so the "edge" member holds kJsonDepthLimit - 1 lists to
// land exactly on the limit. The "x" member, with 70 lists, is only left out while the limit is at
// most 70.
TEST(ParseJsonLeavingOutDeepMembers, LeavesOutOnlyTheMembersThatNestTooDeep) {
    const struct {
        const char* what;
        std::string text;
        bool refused;
        Json expected;
        // Names of the top object's members that were left out, in text order. A deep list further
        // down removes the whole top member: "y" is reported, not the "z" inside it.
        std::vector<std::string> too_deep;
    } cases[] = {
        {"nothing deep", R"({"a": [1], "b": "x"})", false, Json{{"a", {1}}, {"b", "x"}}, {}},
        {"one deep member among others",
         R"({"a": "1", "deep": )" + nested_lists(100000) + R"(, "b": [2]})", false,
         Json{{"a", "1"}, {"b", {2}}}, {"deep"}},
        {"two deep members",
         R"({"x": )" + nested_lists(70) + R"(, "y": {"z": )" + nested_lists(100) + "}}", false,
         Json::object(), {"x", "y"}},
        {"a member right at the limit is kept",
         R"({"edge": )" + nested_lists(kJsonDepthLimit - 1, "7") + "}", false,
         Json{{"edge", parse_json(nested_lists(kJsonDepthLimit - 1, "7"))}}, {}},
        {"a list that nests too deep is no object", nested_lists(100000), true, Json(), {}},
    };
    for (const auto& [what, text, refused, expected, too_deep] : cases) {
        std::vector<std::string> names;
        const Json parsed = parse_json_leaving_out_deep_members(text, names);
        ASSERT_EQ(parsed.is_discarded(), refused) << what;
        // For refused text `expected` is only a placeholder. The names are still compared below
        // and must be empty.
        if (!refused) {
            EXPECT_EQ(parsed, expected) << what;
        }
        EXPECT_EQ(names, too_deep) << what;
    }
}

// Left-out members are still read: "drop" with 100000 levels gets the whole text refused, although
// nothing of it would have been built.
TEST(ParseJsonKeeping, BuildsOnlyTheMembersAskedFor) {
    // The top object's "keep" and the "id" of the records in its lists.
    const auto keep = [](int depth, const std::string& name) {
        // The top object's members are at depth 1, its lists open level 2, and the records in them
        // have members at depth 3. So "url" and "h" go from a record, and "k" goes with "h"
        // although depth 4 by itself would be kept.
        return depth == 1 ? name.starts_with("keep") : depth != 3 || name == "id";
    };
    const struct {
        const char* what;
        std::string text;
        Json expected;   // discarded: refused
    } cases[] = {
        {"members of the top object", R"({"keep": 1, "drop": 2, "keep2": "x"})", Json{{"keep", 1}, {"keep2", "x"}}},
        {"left-out containers with everything in them",
         R"({"drop": {"keep": [1, {"id": 2}], "x": {"y": []}}, "keep": true})", Json{{"keep", true}}},
        {"records of a kept list", R"({"keep": [{"id": "a", "url": "u", "h": {"k": 1}}, {"url": "v"}, 3, null]})",
         Json{{"keep", Json::array({Json{{"id", "a"}}, Json::object(), 3, nullptr})}}},
        {"every kind of value", R"({"keep": [1, -2, 2.5, "s", true, false, null, [], {}]})",
         Json{{"keep", Json::parse(R"([1, -2, 2.5, "s", true, false, null, [], {}])")}}},
        {"the last of equal names", R"({"keep": 1, "keep": 2})", Json{{"keep", 2}}},
        {"not an object", R"([{"id": 1}])", Json::parse(R"([{"id": 1}])")},
        {"broken text", R"({"keep": [1, )", Json(Json::value_t::discarded)},
        {"nests too deep", R"({"drop": )" + nested_lists(100000) + "}", Json(Json::value_t::discarded)},
    };
    for (const auto& [what, text, expected] : cases) {
        const Json parsed = parse_json_keeping(text, keep);
        // A discarded value does not compare equal even to another discarded one, so refusal needs
        // a check of its own.
        if (expected.is_discarded()) {
            EXPECT_TRUE(parsed.is_discarded()) << what;
        } else {
            EXPECT_EQ(parsed, expected) << what;
        }
    }
}

}  // namespace
}  // namespace plumo
