// The boundaries a search has matched, kept compactly until they are printed.
//
// Matches come in increasing order, and mostly as runs: a file ending in N
// zero bytes matches at every boundary among them, which is one run here,
// not N entries. Runs cost 24 bytes each; where one window of kWindow
// boundaries gathers more runs than a bitmap of the window would cost, the
// window becomes that bitmap. So in the worst case the set never holds more
// than one bit per candidate, plus a page of bookkeeping.
//
// Memory comes in pages of kPageBytes from the platform; running out of it
// prints the out-of-memory line and aborts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform.hpp"
#include "tailseek/zero_scan.hpp"

namespace tailseek {

class MatchSet final : public BoundaryRunSink {
 public:
  static constexpr std::size_t kPageBytes = std::size_t{64} * 1024;
  // Boundaries per bitmap: one page of bits.
  static constexpr std::uint64_t kWindow = std::uint64_t{kPageBytes} * 8;
  // More runs than this in one window cost more than its bitmap (24 bytes a run).
  static constexpr std::size_t kMaxRunsPerWindow = kPageBytes / 24;

  explicit MatchSet(Platform& platform) : platform_(&platform) {}
  MatchSet(const MatchSet&) = delete;
  MatchSet& operator=(const MatchSet&) = delete;
  ~MatchSet() override;

  // Adds boundaries run.first..run.last; a run may touch or overlap the
  // last one added, never lie before it.
  void add(BoundaryRun run) override;

  bool empty() const { return last_page_ == nullptr; }

  // Calls visit(n) for every boundary number held, largest first.
  template <typename Visit>
  void for_each_descending(Visit&& visit) const {
    for (const Page* page = last_page_; page != nullptr; page = page->previous) {
      for (std::size_t i = page->count; i-- > 0;) {
        const Item& item = page->items()[i];
        if (item.bitmap == nullptr) {
          for (std::uint64_t n = item.last;; --n) {
            visit(n);
            if (n == item.first) break;
          }
          continue;
        }
        for (std::size_t w = kWindow / 64; w-- > 0;) {
          for (std::uint64_t word = item.bitmap[w]; word != 0;) {
            const int bit = 63 - std::countl_zero(word);
            visit(item.first + w * 64 + static_cast<std::uint64_t>(bit));
            word &= ~(std::uint64_t{1} << bit);
          }
        }
      }
    }
  }

  // Bytes taken from the platform now.
  std::size_t bytes_held() const { return pages_held_ * kPageBytes; }

 private:
  // A run first..last, or (bitmap set) the window starting at `first`.
  struct Item {
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t* bitmap;
  };
  // A page of items: this header, then kItemsPerPage items.
  struct Page {
    Page* previous;
    std::size_t count;
    Item* items() { return reinterpret_cast<Item*>(this + 1); }
    const Item* items() const { return reinterpret_cast<const Item*>(this + 1); }
  };
  static constexpr std::size_t kItemsPerPage = (kPageBytes - sizeof(Page)) / sizeof(Item);
  static_assert(sizeof(Item) == 24, "kMaxRunsPerWindow counts 24 bytes a run");

  Item* last_item();
  void push(Item item);
  void pop();
  void set_bits(std::uint64_t* bitmap, std::uint64_t window_start, std::uint64_t first,
                std::uint64_t last);
  void make_window_a_bitmap(std::uint64_t window);
  std::byte* take_page();
  void give_back(void* page);

  Platform* platform_;
  Page* last_page_ = nullptr;
  std::size_t pages_held_ = 0;
  // Runs added in a row that start in window `counted_window_`.
  std::uint64_t counted_window_ = ~std::uint64_t{0};
  std::size_t runs_in_window_ = 0;
};

}  // namespace tailseek
