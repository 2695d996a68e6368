// The sequence numbers of one relay connection: 1, 2, 3 ... unless told to skip some or to
// start again elsewhere, as a misbehaving relay would.
#pragma once

#include <cstdint>

namespace orderlens::relay_sim {

class Sequencer {
  public:
    std::uint64_t take() { return next_++; }
    // The next `count` numbers are never sent.
    void skip(std::uint64_t count) { next_ += count; }
    void restart_at(std::uint64_t next) { next_ = next; }
    std::uint64_t peek() const { return next_; }

  private:
    std::uint64_t next_ = 1;
};

}  // namespace orderlens::relay_sim
