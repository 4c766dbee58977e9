// Downloads that another client adds to the window's engine many at once: the watcher adopts
// them together, in one insertion into the list with one notification for them all, and each
// is followed in a row of its own. A program of its own: the desktop's notification server is
// a stand-in that each test program starts once.
#include "desktop_fakes.h"
#include "watcher_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

class EngineAdoption : public WatcherWindow {};

TEST_F(EngineAdoption, manyDownloadsAddedAtOnceComeInOneInsertionWithOneNotification) {
    FakeDesktopService notifications("notifications");
    start();
    std::vector<std::size_t> insertions;
    const std::size_t watch = win().downloads().watch([&](const ListChange& change) {
        if (change.kind == ListChange::Kind::inserted) insertions.push_back(change.count);
    });
    constexpr std::size_t kMany = 40;
    std::vector<std::pair<std::string, Json>> calls;
    for (std::size_t i = 0; i < kMany; ++i) {
        calls.emplace_back("aria2.addUri", Json::array({Json::array({server.url(
                                               "generate/64M/many-" + std::to_string(i) + ".bin?rate=2000")})}));
    }
    std::set<std::string> gids;
    for (const Json& answer : other->multicall(calls)) gids.insert(answer.at(0).get<std::string>());
    ASSERT_EQ(gids.size(), kMany);

    ASSERT_TRUE(spin_until([&] { return win().downloads_snapshot().size() == kMany; }, 15s));
    EXPECT_EQ(insertions, std::vector<std::size_t>{kMany});
    // Every one is followed, in a row of its own with its name, and each its own engine download.
    ASSERT_TRUE(spin_until([&] {
        std::size_t followed = 0;
        for (const std::string& gid : gids) {
            auto task = task_with_gid(win(), gid);
            followed += task && task->loop_running() ? 1 : 0;
        }
        return followed == kMany;
    }, 20s));
    ASSERT_TRUE(spin_until([&] {
        for (std::size_t i = 0; i < kMany; ++i) {
            auto task = task_with_url(win(), server.url("generate/64M/many-" + std::to_string(i) + ".bin"));
            if (!task || label_of(row_of(task)->filename_label) != "many-" + std::to_string(i) + ".bin") return false;
        }
        return true;
    }, 20s));

    ASSERT_TRUE(spin_until([&] { return !notifications.calls().empty(); }));
    spin_for(4500ms);
    auto shown = notifications.calls();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["summary"], std::to_string(kMany) + " downloads added");
    EXPECT_EQ(win().downloads_snapshot().size(), kMany);
    win().downloads().unwatch(watch);
    for (const auto& entry : win().downloads_snapshot()) entry->stop();
}

}  // namespace
}  // namespace plumo::test
