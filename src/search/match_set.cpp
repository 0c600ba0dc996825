#include "match_set.hpp"

#include <algorithm>

namespace tailseek {

MatchSet::~MatchSet() {
  while (last_page_ != nullptr) {
    Page* page = last_page_;
    last_page_ = page->previous;
    for (std::size_t i = 0; i < page->count; ++i) {
      if (page->items()[i].bitmap != nullptr) give_back(page->items()[i].bitmap);
    }
    give_back(page);
  }
}

std::byte* MatchSet::take_page() {
  std::byte* page = platform_->allocate_zeroed(kPageBytes);
  if (page == nullptr) abort_for_lack_of_memory(*platform_, kPageBytes);
  ++pages_held_;
  return page;
}

void MatchSet::give_back(void* page) {
  platform_->release(static_cast<std::byte*>(page), kPageBytes);
  --pages_held_;
}

MatchSet::Item* MatchSet::last_item() {
  return last_page_ == nullptr ? nullptr : &last_page_->items()[last_page_->count - 1];
}

void MatchSet::push(Item item) {
  if (last_page_ == nullptr || last_page_->count == kItemsPerPage) {
    auto* page = reinterpret_cast<Page*>(take_page());
    page->previous = last_page_;
    page->count = 0;
    last_page_ = page;
  }
  last_page_->items()[last_page_->count++] = item;
}

void MatchSet::pop() {
  if (--last_page_->count == 0) {
    Page* emptied = last_page_;
    last_page_ = emptied->previous;
    give_back(emptied);
  }
}

void MatchSet::set_bits(std::uint64_t* bitmap, std::uint64_t window_start, std::uint64_t first,
                        std::uint64_t last) {
  for (std::uint64_t n = first - window_start; n <= last - window_start; ++n) {
    bitmap[n / 64] |= std::uint64_t{1} << (n % 64);
  }
}

void MatchSet::add(BoundaryRun run) {
  if (Item* last = last_item()) {
    if (last->bitmap == nullptr && run.first <= last->last + 1) {
      last->last = std::max(last->last, run.last);
      return;
    }
    if (last->bitmap != nullptr && run.first <= last->last) {
      const std::uint64_t in_window = std::min(run.last, last->last);
      set_bits(last->bitmap, last->first, std::max(run.first, last->first), in_window);
      if (run.last == in_window) return;
      run.first = in_window + 1;  // the rest lies past the window
    }
  }
  push({run.first, run.last, nullptr});
  const std::uint64_t window = run.first / kWindow;
  if (window != counted_window_) {
    counted_window_ = window;
    runs_in_window_ = 0;
  }
  if (++runs_in_window_ > kMaxRunsPerWindow) make_window_a_bitmap(window);
}

// The runs at the end that start in `window` become one bitmap; a part of
// the last run that reaches past the window stays a run after it.
void MatchSet::make_window_a_bitmap(std::uint64_t window) {
  const std::uint64_t start = window * kWindow;
  const std::uint64_t end = start + kWindow - 1;
  auto* bitmap = reinterpret_cast<std::uint64_t*>(take_page());
  std::uint64_t beyond = 0;  // last boundary of a run reaching past the window, or 0
  for (Item* item = last_item(); item != nullptr && item->bitmap == nullptr && item->first >= start;
       item = last_item()) {
    if (item->last > end) beyond = item->last;
    set_bits(bitmap, start, item->first, std::min(item->last, end));
    pop();
  }
  push({start, end, bitmap});
  if (beyond != 0) push({end + 1, beyond, nullptr});
  runs_in_window_ = 0;
  counted_window_ = ~std::uint64_t{0};
}

}  // namespace tailseek
