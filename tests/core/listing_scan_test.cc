// The watcher's listing read from the answer's text: the entries of a well-formed answer, and
// nothing for any answer the usual reading has to judge (a stranger may hold the port).
#include "listing_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace plumo {
namespace {

std::vector<std::pair<std::string, std::string>> entries_of(const std::vector<GidAndStatus>& listed) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const GidAndStatus& each : listed) entries.emplace_back(each.gid, each.status);
    return entries;
}

TEST(ListingScan, readsEveryListsEntriesInOrder) {
    const std::string body =
        R"({"id":"plumo-7","jsonrpc":"2.0","result":[[[{"gid":"a1","status":"active"}]],)"
        R"([[{"status":"paused","gid":"w2"},{"gid":"w3","status":"waiting","other":"x"},{}]],)"
        R"([[{"gid":"c4","status":"complete"}]]]})";
    std::vector<std::size_t> per_call;
    const auto listed = scan_listing(body, "plumo-7", 3, &per_call);
    ASSERT_TRUE(listed);
    // How many each list held, for a caller that pages through them.
    EXPECT_EQ(per_call, (std::vector<std::size_t>{1, 3, 1}));
    EXPECT_EQ(entries_of(*listed), (std::vector<std::pair<std::string, std::string>>{
                                       {"a1", "active"}, {"w2", "paused"}, {"w3", "waiting"}, {"", ""}, {"c4", "complete"}}));

    // Escapes are read as text, and empty lists hold nothing.
    const auto escaped = scan_listing(R"({"jsonrpc":"2.0","result":[[[]],[[{"gid":"a\"\u00e9"}]],[[]]],"id":"i"})", "i", 3);
    ASSERT_TRUE(escaped);
    EXPECT_EQ(entries_of(*escaped), (std::vector<std::pair<std::string, std::string>>{{"a\"\xc3\xa9", ""}}));
}

TEST(ListingScan, leavesEveryOtherAnswerToTheUsualReading) {
    const std::string good_lists = R"([[[{"gid":"a1","status":"active"}]],[[]],[[]]])";
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"another request's answer", R"({"id":"other","jsonrpc":"2.0","result":)" + good_lists + "}"},
        {"no id", R"({"jsonrpc":"2.0","result":)" + good_lists + "}"},
        {"an id that is a number", R"({"id":7,"jsonrpc":"2.0","result":)" + good_lists + "}"},
        {"no result", R"({"id":"i","jsonrpc":"2.0"})"},
        {"an error answer", R"({"id":"i","jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})"},
        {"an error beside a result", R"({"id":"i","result":)" + good_lists + R"(,"error":{"code":1}})"},
        {"a second result", R"({"id":"i","result":)" + good_lists + R"(,"result":)" + good_lists + "}"},
        {"a fault in place of a list",
         R"({"id":"i","result":[[[]],{"code":1,"message":"refused"},[[]]]})"},
        {"too few answers", R"({"id":"i","result":[[[]],[[]]]})"},
        {"too many answers", R"({"id":"i","result":[[[]],[[]],[[]],[[]]]})"},
        {"an answer of two lists", R"({"id":"i","result":[[[],[]],[[]],[[]]]})"},
        {"an answer without its list", R"({"id":"i","result":[[],[[]],[[]]]})"},
        {"an entry that is no object", R"({"id":"i","result":[[[5]],[[]],[[]]]})"},
        {"a member that is a number", R"({"id":"i","result":[[[{"gid":7,"status":"x"}]],[[]],[[]]]})"},
        {"a member that is an object", R"({"id":"i","result":[[[{"gid":{"a":"b"}}]],[[]],[[]]]})"},
        {"a member nested deeper", R"({"id":"i","result":[[[{"gid":[["a"]]}]],[[]],[[]]]})"},
        {"a result that is an object", R"({"id":"i","result":{"a":[[[]]]}})"},
        {"a list for an answer", R"([{"id":"i","result":[[[]],[[]],[[]]]}])"},
        {"cut short", R"({"id":"i","result":[[[{"gid":"a1","stat)"},
        {"text after the answer", R"({"id":"i","result":[[[]],[[]],[[]]]} {})"},
        {"no JSON", "<html>Not here</html>"},
        {"nothing", ""},
    };
    for (const auto& each : cases) {
        EXPECT_FALSE(scan_listing(each.body, "i", 3)) << each.what;
    }
}

TEST(ListingScan, readsTheFiguresOfTheActiveDownloadsAndNothingOfAnotherShape) {
    const std::string body =
        R"({"id":"t","jsonrpc":"2.0","result":[[[{"gid":"a1","status":"active","totalLength":"4194304",)"
        R"("completedLength":"20480","downloadSpeed":"20000","files":"not asked"},{"gid":"a2","status":"active"}]]]})";
    const auto listed = scan_listed_figures(body, "t", 1);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0], (ListedFigures{"a1", "active", "4194304", "20480", "20000"}));
    // Fields the answer lacks stay empty.
    EXPECT_EQ((*listed)[1], (ListedFigures{"a2", "active", "", "", ""}));
    // A list of files where a text belongs, as an engine asked for more would send, is for the
    // usual reading; so is a fault.
    EXPECT_FALSE(scan_listed_figures(R"({"id":"t","result":[[[{"gid":"a1","files":[{"path":"x"}]}]]]})", "t", 1));
    EXPECT_FALSE(scan_listed_figures(R"({"id":"t","result":[{"code":1,"message":"Unauthorized"}]})", "t", 1));
}

}  // namespace
}  // namespace plumo
