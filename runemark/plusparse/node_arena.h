#pragma once

// Where the parsers allocate their nodes.
//
// A parse allocates every node of its tree from one arena of growing
// chunks instead of one heap block per node.  Each node keeps the arena
// alive (its allocation holds a counted reference), so the arena is
// released when the last node of the tree goes; a node never frees its own
// block.  This makes building and dropping a tree several times cheaper.
// The count is atomic, so a tree may be dropped on any thread; allocation
// happens only inside the parse that owns the arena.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace runemark::detail {

class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena &) = delete;
    NodeArena &operator=(const NodeArena &) = delete;
    ~NodeArena();

    void *allocate(std::size_t size, std::size_t align);

    void ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void unref()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

private:
    struct Chunk {
        Chunk *next;
        std::size_t size;
    };
    Chunk *chunks_ = nullptr;
    char *cursor_ = nullptr;
    char *end_ = nullptr;
    std::size_t nextChunk_ = 1024;
    std::atomic<long> refs_{0};
};

// Allocates from an arena.  Every allocation holds one reference to the
// arena and gives it back when deallocated, so copies of the allocator are
// plain pointer copies and a node costs two reference count updates in all.
template <class T>
class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(NodeArena *arena) : arena_(arena) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U> &other) : arena_(other.arena()) {}

    T *allocate(std::size_t n)
    {
        T *p = static_cast<T *>(arena_->allocate(n * sizeof(T), alignof(T)));
        arena_->ref();
        return p;
    }
    // The memory itself is released with the whole arena.
    void deallocate(T *, std::size_t) { arena_->unref(); }

    NodeArena *arena() const { return arena_; }
    template <class U>
    bool operator==(const ArenaAllocator<U> &other) const { return arena_ == other.arena(); }

private:
    NodeArena *arena_;
};

// The allocator of the parse running on this thread, or none.
ArenaAllocator<char> *&currentAllocator();

// Makes the calling parse allocate from an arena: the current one when a
// parse is already running, else a new one for this scope.
class ArenaScope {
public:
    ArenaScope();
    ~ArenaScope();
    ArenaScope(const ArenaScope &) = delete;
    ArenaScope &operator=(const ArenaScope &) = delete;

private:
    NodeArena *own_ = nullptr;
    std::optional<ArenaAllocator<char>> allocator_;
};

template <class T, class... Args>
std::shared_ptr<const T> makeNode(Args &&...args)
{
    if (ArenaAllocator<char> *allocator = currentAllocator())
        return std::allocate_shared<const T>(*allocator, std::forward<Args>(args)...);
    return std::make_shared<const T>(std::forward<Args>(args)...);
}

} // namespace runemark::detail
