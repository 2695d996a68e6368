// What waits for a busy page: order kept, limited events thinned to their newest since the last
// unlimited item, and a bound however long the page stays busy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webview/page_outbox.hpp"
#include "platform/webview/tests/shell_test_support.hpp"

namespace orderlens::webview {
namespace {

// Limits: "depth" keeps 1, "trade" keeps 2; "status" and answers ("A") have none.
PageOutbox outbox() {
    return PageOutbox({{"depth", 1}, {"trade", 2}});
}

// Adds items written as "<name>:<payload>" or "A:<text>", then reads what is taken the same way.
std::vector<std::string> after(PageOutbox& box, const std::vector<std::string>& added) {
    std::uint64_t id = 0;
    for (const std::string& item : added) {
        const std::size_t colon = item.find(':');
        const std::string name = item.substr(0, colon);
        const std::string text = item.substr(colon + 1);
        if (name == "A") {
            box.add_answer("page", ++id, true, text);
        } else {
            box.add_event(name, text);
        }
    }
    return testing::item_texts(box.take());
}

TEST(PageOutbox, KeepsTheOrderAndThinsLimitedEventsSinceTheLastUnlimitedItem) {
    struct Case {
        std::vector<std::string> added;
        std::vector<std::string> taken;
    };
    const Case cases[] = {
        {{"status:1", "A:x", "status:2"}, {"status:1", "A:x", "status:2"}},
        {{"depth:1", "trade:1", "depth:2", "trade:2", "trade:3", "depth:3"},
         {"trade:2", "trade:3", "depth:3"}},
        // An unlimited item may change what the page makes of the ones before it.
        {{"depth:1", "status:s", "depth:2"}, {"depth:1", "status:s", "depth:2"}},
        {{"trade:1", "trade:2", "A:x", "trade:3", "trade:4", "trade:5"},
         {"trade:1", "trade:2", "A:x", "trade:4", "trade:5"}},
        {{"other:1", "other:2"}, {"other:1", "other:2"}},
    };
    for (const Case& c : cases) {
        PageOutbox box = outbox();
        EXPECT_EQ(after(box, c.added), c.taken) << ::testing::PrintToString(c.added);
        EXPECT_TRUE(box.empty());
    }
}

TEST(PageOutbox, AnswersKeepTheirFieldsAndTakingStartsAfresh) {
    PageOutbox box = outbox();
    box.add_answer("doc", 7, false, "refused");
    const std::vector<OutboxItem> taken = box.take();
    ASSERT_EQ(taken.size(), 1u);
    OutboxItem answer;
    answer.kind = OutboxItem::Kind::answer;
    answer.text = "refused";
    answer.page = "doc";
    answer.id = 7;
    EXPECT_EQ(taken[0], answer);
    EXPECT_EQ(after(box, {"depth:1"}), std::vector<std::string>{"depth:1"});
    EXPECT_EQ(after(box, {"depth:2"}), std::vector<std::string>{"depth:2"});
}

TEST(PageOutbox, AFeedOfLimitedEventsWaitsInBoundedRoom) {
    PageOutbox box = outbox();
    for (int i = 0; i < 100000; ++i) {
        box.add_event(i % 3 == 0 ? "depth" : "trade", std::to_string(i));
    }
    const std::vector<OutboxItem> taken = box.take();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].text, "99997");
    EXPECT_EQ(taken[1].text, "99998");
    EXPECT_EQ(taken[2].text, "99999");
}

}  // namespace
}  // namespace orderlens::webview
