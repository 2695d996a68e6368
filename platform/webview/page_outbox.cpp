/*
 * Holds one page's waiting events and answers in a single list, in the order they were added. Each
 * limited name tracks list iterators to its items added since the last unlimited item, and going
 * past its cap erases the oldest of those from the list. Adding an unlimited item or taking the
 * batch clears every tracker, so items already before an unlimited item are never dropped.
 */
#include "platform/webview/page_outbox.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace orderlens::webview {

PageOutbox::PageOutbox(std::vector<PendingEventLimit> limits) {
    for (PendingEventLimit& limit : limits) {
        // A keep of 0 is raised to 1, so the newest event of a limited name is kept.
        limits_.push_back({std::move(limit.event), std::max<std::size_t>(limit.keep, 1), {}});
    }
}

PageOutbox::Limited* PageOutbox::limited(const std::string& name) {
    const auto found = std::ranges::find(limits_, name, &Limited::name);
    // Linear search by name; if two limits share a name, the first one applies.
    return found == limits_.end() ? nullptr : &*found;
}

void PageOutbox::add_event(std::string name, std::string payload_json) {
    OutboxItem item;
    item.name = std::move(name);
    item.text = std::move(payload_json);
    Limited* limit = limited(item.name);
    if (limit == nullptr) {
        add_unlimited(std::move(item));
        return;
    }
    // At the cap, the oldest tracked item is erased from the list; std::list iterators stay valid
    // across other erasures. Example: keep 2 and events A1, A2, A3 leave A2 and A3.
    if (limit->waiting.size() == limit->keep) {
        items_.erase(limit->waiting.front());
        limit->waiting.pop_front();
    }
    // insert returns the iterator to the new item, which becomes the newest tracked one.
    limit->waiting.push_back(items_.insert(items_.end(), std::move(item)));
}

void PageOutbox::add_answer(std::string page, std::uint64_t id, bool ok, std::string text,
                            std::string window) {
    OutboxItem item;
    item.kind = OutboxItem::Kind::answer;
    item.text = std::move(text);
    item.page = std::move(page);
    item.id = id;
    item.ok = ok;
    item.window = std::move(window);
    add_unlimited(std::move(item));
}

// An item without a limit may change what the page makes of those before it, so nothing
// before it is dropped any more.
void PageOutbox::add_unlimited(OutboxItem item) {
    forget_waiting();
    items_.push_back(std::move(item));
}

void PageOutbox::forget_waiting() {
    for (Limited& limit : limits_) {
        limit.waiting.clear();
    }
}

std::vector<OutboxItem> PageOutbox::take() {
    std::vector<OutboxItem> taken(std::make_move_iterator(items_.begin()),
                                  std::make_move_iterator(items_.end()));
    items_.clear();
    // The trackers pointed into the list just cleared, so they are cleared too.
    forget_waiting();
    return taken;
}

}  // namespace orderlens::webview
