/*
 * Compares JSON output byte for byte: plain ASCII, with a space after each comma and colon, as
 * Python's json.dumps writes it. Tables pin down single forms and the replacement of invalid
 * UTF-8. Seeded random texts are then written to a temporary file, which python3 reads and writes
 * again for comparison, so that test needs python3 on the path. The last test holds aria2 request
 * bodies to the same form.
 */
#include "json_text.h"
#include "option_request.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace plumo {
namespace {

using test::TempDir;

TEST(JsonText, WritesEachFormByteForByte) {
    const struct {
        const char* what;
        Json value;
        std::string expected;
    } cases[] = {
        {"empty object", Json::object(), "{}"},
        {"empty list", Json::array(), "[]"},
        {"nested containers",
         Json::parse(R"({"a": {"b": [1, [2, {}], []], "c": {}}, "d": "e"})"),
         R"({"a": {"b": [1, [2, {}], []], "c": {}}, "d": "e"})"},
        {"insertion order kept", Json::parse(R"({"z": 1, "a": 2, "m": 3})"),
         R"({"z": 1, "a": 2, "m": 3})"},
        {"umlaut", "ä", R"("\u00e4")"},
        {"euro sign", "€", R"("\u20ac")"},
        {"CJK", "日本", R"("\u65e5\u672c")"},
        {"astral as surrogate pair", "\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
        {"highest code point", "\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},
        {"quote and backslash", "a\"b\\c/d", R"("a\"b\\c/d")"},
        {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {"other control characters", std::string("\x00\x01\x1f\x7f", 4),
         R"("\u0000\u0001\u001f\u007f")"},
        {"numbers",
         Json::array({1, -7, 0, 1.0, 2.5, 1e100, static_cast<std::uint64_t>(18446744073709551615u)}),
         "[1, -7, 0, 1.0, 2.5, 1e+100, 18446744073709551615]"},
        {"literals", Json::array({true, false, nullptr}), "[true, false, null]"},
        {"non-ASCII key", Json::object({{"schlüssel", "wert"}}), R"({"schl\u00fcssel": "wert"})"},
        {"seeding ratio", Json::array({false, "1.0"}), R"([false, "1.0"])"},
    };
    for (const auto& [what, value, expected] : cases) {
        EXPECT_EQ(to_json_text(value), expected) << what;
    }
}

// The number of replacements depends on where a sequence goes wrong. E2 82 is a valid beginning
// that was cut short and gives one. C0 can never begin a sequence, and A0 may not follow ED, so in
// those cases each byte is replaced on its own.
TEST(JsonText, ReplacesInvalidUtf8InsteadOfThrowing) {
    const struct {
        const char* what;
        std::string input;
        std::string expected;
    } cases[] = {
        {"stray continuation byte", "a\x80z", R"("a\ufffdz")"},
        {"lone lead byte at the end", "a\xC3", R"("a\ufffd")"},
        {"truncated three-byte form", "\xE2\x82z", R"("\ufffdz")"},
        {"overlong slash", "\xC0\xAF", R"("\ufffd\ufffd")"},
        {"encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"invalid byte 0xFF", "\xFF\xC3\xA4", R"("\ufffd\u00e4")"},
    };
    for (const auto& [what, input, expected] : cases) {
        EXPECT_EQ(to_json_text(Json(input)), expected) << what;
    }
}

// The lead byte carries the top bits and each following byte six more: U+00E4 gives 0xC0 | 3 and
// 0x80 | 0x24, that is C3 A4. Surrogates are not checked for, so callers must not pass them.
std::string utf8_of(char32_t code_point) {
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

// Random texts drawn from every range that is written differently.
Json random_texts(std::size_t count) {
    // The fixed seed repeats the same engine sequence on every run, so a failure can be reproduced
    // with the same standard library. What the distributions make of that sequence may differ
    // between libraries.
    std::mt19937 random(20251014);
    // U+D800 to U+DFFF is left out: surrogates are not valid in UTF-8 and would be replaced, not
    // escaped.
    const std::vector<std::pair<char32_t, char32_t>> ranges = {
        {0x00, 0x1F}, {0x20, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF},
        {0x10000, 0x10FFFF}};
    // The range is drawn before the code point, so that the 32 control characters turn up as often
    // as the million code points of the last range.
    std::uniform_int_distribution<std::size_t> pick_range(0, ranges.size() - 1);
    std::uniform_int_distribution<int> pick_length(0, 12);
    Json texts = Json::object();
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        for (int n = pick_length(random); n > 0; --n) {
            const auto [low, high] = ranges[pick_range(random)];
            text += utf8_of(std::uniform_int_distribution<char32_t>(low, high)(random));
        }
        // The text serves as both name and value, so both are put through the escaping.
        texts["k" + std::to_string(i) + text] = Json::array({text, static_cast<int>(i)});
    }
    return texts;
}

TEST(JsonText, MatchesPythonJsonDumpsOnRandomTexts) {
    const std::string ours = to_json_text(random_texts(400));
    for (const char byte : ours) {
        // Without the cast, a byte such as 0xC3 would be negative where char is signed, and would
        // pass.
        ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "the text must be plain ASCII";
    }

    TempDir dir;
    test::write_file(dir / "ours.json", ours);
    const std::string command =
        "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1]))))' " +
        (dir / "ours.json").string();
    // The deleter closes the pipe should the assertion below end the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string python;
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        python.append(buffer, got);
    }
    // release() takes the pointer from the deleter, so the pipe is closed once and the exit status
    // can be checked. The loop has read to the end by then, so Python is not cut off while
    // writing.
    EXPECT_EQ(pclose(pipe.release()), 0);
    EXPECT_EQ(python, ours);
}

TEST(OptionRequest, BuildsTheBodyWithTheTokenFirst) {
    const struct {
        const char* what;
        std::string method;
        std::string secret;
        // Without an option, the parameters hold just the token. An option with an empty value is
        // different and is still sent, as {"header": ""}.
        std::optional<std::pair<std::string, std::string>> option;
        std::string expected;
    } cases[] = {
        {"local mode, empty secret", "aria2.changeGlobalOption", "",
         std::pair{std::string("max-overall-download-limit"), std::string("1500K")},
         R"({"jsonrpc": "2.0", "id": "1", "method": "aria2.changeGlobalOption", )"
         R"("params": ["token:", {"max-overall-download-limit": "1500K"}]})"},
        {"probe holds the token alone", "aria2.tellActive", "s3cret", std::nullopt,
         R"({"jsonrpc": "2.0", "id": "1", "method": "aria2.tellActive", "params": ["token:s3cret"]})"},
        {"non-ASCII value and secret escaped", "aria2.changeGlobalOption", "pä\"ss",
         std::pair{std::string("dir"), std::string("/home/jürgen/Downloads")},
         R"({"jsonrpc": "2.0", "id": "1", "method": "aria2.changeGlobalOption", )"
         R"("params": ["token:p\u00e4\"ss", {"dir": "/home/j\u00fcrgen/Downloads"}]})"},
        {"empty value clears an option", "aria2.changeGlobalOption", "t",
         std::pair{std::string("header"), std::string()},
         R"({"jsonrpc": "2.0", "id": "1", "method": "aria2.changeGlobalOption", )"
         R"("params": ["token:t", {"header": ""}]})"},
    };
    for (const auto& [what, method, secret, option, expected] : cases) {
        EXPECT_EQ(option_request_body(method, secret, option), expected) << what;
    }
}

}  // namespace
}  // namespace plumo
