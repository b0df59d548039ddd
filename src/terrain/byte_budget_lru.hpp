// A cache bounded by bytes, evicting the least recently used entry; it keeps the most recent
// entry even when that one alone exceeds the budget. Values are shared, never copied. Not
// locked: the owner holds it behind its own mutex.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

namespace skarvel::terrain {

template <class Key, class Value, class Hash = std::hash<Key>>
class ByteBudgetLru {
 public:
  using Cost = std::function<std::uint64_t(const Value&)>;

  ByteBudgetLru(std::uint64_t budget, Cost cost) : budget_(budget), cost_(std::move(cost)) {}

  /// The value of `key` (now the most recently used), or null.
  std::shared_ptr<const Value> get(const Key& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    auto value = it->second;
    touch(key);
    return value;
  }

  /// Stores `value` under `key`, then evicts from the least recently used end while the
  /// budget is exceeded and more than one entry remains.
  void put(const Key& key, std::shared_ptr<const Value> value) {
    if (auto it = entries_.find(key); it != entries_.end()) {
      uncharge(*it->second);
      entries_.erase(it);
    }
    touch(key);
    const std::uint64_t c = cost_(*value);
    used_ = c > std::numeric_limits<std::uint64_t>::max() - used_ ? std::numeric_limits<std::uint64_t>::max() : used_ + c;
    entries_.emplace(key, std::move(value));
    while (used_ > budget_ && entries_.size() > 1 && !order_.empty()) {
      Key oldest = order_.front();
      order_.pop_front();
      if (auto it = entries_.find(oldest); it != entries_.end()) {
        uncharge(*it->second);
        entries_.erase(it);
      }
    }
  }

  void clear() {
    entries_.clear();
    order_.clear();
    used_ = 0;
  }

  std::uint64_t used() const noexcept { return used_; }
  std::uint64_t budget() const noexcept { return budget_; }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  void touch(const Key& key) {
    if (auto it = std::find(order_.begin(), order_.end(), key); it != order_.end()) order_.erase(it);
    order_.push_back(key);
  }
  void uncharge(const Value& v) {
    const std::uint64_t c = cost_(v);
    used_ = c > used_ ? 0 : used_ - c;
  }

  std::uint64_t budget_;
  Cost cost_;
  std::deque<Key> order_;
  std::unordered_map<Key, std::shared_ptr<const Value>, Hash> entries_;
  std::uint64_t used_ = 0;
};

}  // namespace skarvel::terrain
