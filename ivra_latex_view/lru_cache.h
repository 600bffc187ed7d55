#pragma once

// A bounded map that forgets its least recently used entry first.  A lookup
// that hits makes its entry the newest; an insertion beyond the capacity
// drops the oldest entries.  Keys are values (hashed with qHash), so no
// entry ever stands for an object that has gone away.

#include <QHashFunctions>
#include <QtGlobal>

#include <list>
#include <unordered_map>
#include <utility>

namespace ivra::latex {

template <typename K>
struct QtHasher {
    size_t operator()(const K &key) const noexcept
    {
        using ::qHash;
        return qHash(key, 0);
    }
};

template <typename K, typename V, typename Hash = QtHasher<K>>
class LruCache {
public:
    explicit LruCache(qsizetype capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    qsizetype capacity() const { return capacity_; }
    qsizetype size() const { return qsizetype(index_.size()); }
    // Looks without touching the order.
    bool contains(const K &key) const { return index_.count(key) != 0; }

    // The value under the key, made the newest; null on a miss.
    V *find(const K &key)
    {
        auto it = index_.find(key);
        if (it == index_.end())
            return nullptr;
        order_.splice(order_.end(), order_, it->second);
        return &it->second->second;
    }

    // Inserts (or replaces) as the newest entry, then trims to the capacity.
    V &insert(const K &key, V value)
    {
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.end(), order_, it->second);
            return it->second->second;
        }
        order_.emplace_back(key, std::move(value));
        auto last = std::prev(order_.end());
        index_.emplace(key, last);
        while (qsizetype(index_.size()) > capacity_) {
            index_.erase(order_.front().first);
            order_.pop_front();
        }
        return last->second;
    }

    // The cached value, or compute() stored as the newest.
    template <typename F>
    V &getOrInsert(const K &key, F &&compute)
    {
        if (V *v = find(key))
            return *v;
        return insert(key, compute());
    }

    // Keys from the oldest to the newest.
    template <typename F>
    void forEachKey(F &&f) const
    {
        for (const auto &entry : order_)
            f(entry.first);
    }

    void clear()
    {
        index_.clear();
        order_.clear();
    }

private:
    using Order = std::list<std::pair<K, V>>;
    qsizetype capacity_;
    Order order_;
    std::unordered_map<K, typename Order::iterator, Hash> index_;
};

} // namespace ivra::latex
