// What waits for one page while the page is still busy with the previous batch: events and
// answers in the order given. An event whose name has a limit keeps only its newest ones since
// the last waiting item without a limit, so a page that falls behind never makes it grow: the
// older ones are those the page would have replaced before it ever showed them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "platform/webview/app_context.hpp"

namespace orderlens::webview {

struct OutboxItem {
    enum class Kind { event, answer };
    Kind kind = Kind::event;
    std::string name;      // event: its name
    std::string text;      // event: the payload's JSON text; answer: the result or error text
    std::string page;      // answer: the document that asked
    std::uint64_t id = 0;  // answer: the call number
    bool ok = false;       // answer: resolved rather than rejected
    std::string window;    // answer: the label of the calling page's window

    bool operator==(const OutboxItem&) const = default;
};

class PageOutbox {
  public:
    explicit PageOutbox(std::vector<PendingEventLimit> limits);

    void add_event(std::string name, std::string payload_json);
    void add_answer(std::string page, std::uint64_t id, bool ok, std::string text,
                    std::string window = {});

    bool empty() const { return items_.empty(); }
    // Everything waiting, oldest first; the outbox is empty afterwards.
    std::vector<OutboxItem> take();

  private:
    struct Limited {
        std::string name;
        std::size_t keep;
        std::deque<std::list<OutboxItem>::iterator> waiting;  // since the last unlimited item
    };

    Limited* limited(const std::string& name);
    void add_unlimited(OutboxItem item);
    void forget_waiting();

    std::list<OutboxItem> items_;
    std::vector<Limited> limits_;
};

}  // namespace orderlens::webview
