#pragma once

// Where the parsers allocate their nodes, lists and strings.
//
// A parse allocates every node and list of its tree from one arena of
// growing chunks instead of one heap block each, and copies its strings
// into a few shared string blocks (TextPool).  Each node keeps the arena
// alive (its allocation holds a counted reference), and the arena keeps the
// string blocks, so all is released when the last node of the tree goes; a
// node never frees its own block.  The count is updated with locked
// instructions once the process has threads, so a tree may be dropped on
// any thread; allocation happens only inside the parse that owns the arena.
//
// Full-size chunks and string blocks of a released arena are kept for the
// next parse (at most 8 MiB of chunks and 4 MiB of blocks, KeptMemory in the
// .cpp), so that a large document does not page fresh memory in on every
// parse.

#include <QString>
#include <QStringView>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__GLIBCXX__)
#include <ext/atomicity.h>
#endif

namespace runemark::detail {

class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena &) = delete;
    NodeArena &operator=(const NodeArena &) = delete;
    ~NodeArena();

    void *allocate(std::size_t size, std::size_t align)
    {
        const auto v = reinterpret_cast<std::uintptr_t>(cursor_);
        const std::uintptr_t at = (v + align - 1) & ~(std::uintptr_t(align) - 1);
        if (!cursor_ || at + size > reinterpret_cast<std::uintptr_t>(end_))
            return allocateInNewChunk(size, align);
        cursor_ = reinterpret_cast<char *>(at + size);
        return reinterpret_cast<char *>(at);
    }

    // Counted the way the standard library counts shared pointers: without
    // locked instructions while the process has a single thread.
#if defined(__GLIBCXX__)
    void ref() { __gnu_cxx::__atomic_add_dispatch(&refs_, 1); }
    void unref()
    {
        if (__gnu_cxx::__exchange_and_add_dispatch(&refs_, -1) == 1)
            delete this;
    }
#else
    void ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void unref()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
#endif

    // Keeps a string block of the parse's text pool alive with the arena.
    void keepBlock(QString block) { blocks_.push_back(std::move(block)); }

private:
    void *allocateInNewChunk(std::size_t size, std::size_t align);

    struct Chunk {
        Chunk *next;
        std::size_t size;
    };
    Chunk *chunks_ = nullptr;
    char *cursor_ = nullptr;
    char *end_ = nullptr;
    std::size_t nextChunk_ = 1024;
#if defined(__GLIBCXX__)
    _Atomic_word refs_ = 0;
#else
    std::atomic<long> refs_{0};
#endif
    std::vector<QString> blocks_;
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
inline thread_local ArenaAllocator<char> *runningAllocator = nullptr;
inline ArenaAllocator<char> *&currentAllocator() { return runningAllocator; }

// The allocator of the tree's lists: a list made while a parse runs on this
// thread keeps its elements in that parse's arena, any other list on the
// heap.  Lists in the arena hold no reference to it: they are members of
// nodes (which keep the arena alive) or belong to the running parse, and the
// list a parse hands to its caller is moved to the heap first (toHeap).  A
// copy of a list is made the same way, wherever the original lives, and
// assigning one list to another keeps the target's allocator.
template <class T>
class ListAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    ListAllocator() noexcept
    {
        if (ArenaAllocator<char> *current = currentAllocator())
            arena_ = current->arena();
    }
    // A list on the heap, even while a parse runs.
    static ListAllocator heap() noexcept { return ListAllocator(nullptr); }
    template <class U>
    ListAllocator(const ListAllocator<U> &other) noexcept : arena_(other.arena()) {}

    T *allocate(std::size_t n)
    {
        if (!arena_)
            return std::allocator<T>().allocate(n);
        return static_cast<T *>(arena_->allocate(n * sizeof(T), alignof(T)));
    }
    // Memory in the arena is released with the whole arena.
    void deallocate(T *p, std::size_t n)
    {
        if (!arena_)
            std::allocator<T>().deallocate(p, n);
    }
    ListAllocator select_on_container_copy_construction() const { return ListAllocator(); }

    NodeArena *arena() const { return arena_; }
    template <class U>
    bool operator==(const ListAllocator<U> &other) const { return arena_ == other.arena(); }

private:
    explicit ListAllocator(NodeArena *arena) noexcept : arena_(arena) {}
    NodeArena *arena_ = nullptr;
};

// The elements of list moved into a list on the heap.
template <class List>
List toHeap(List &&list)
{
    using Allocator = typename List::allocator_type;
    if (list.get_allocator() == Allocator::heap())
        return std::move(list);
    List out(Allocator::heap());
    out.reserve(list.size());
    std::move(list.begin(), list.end(), std::back_inserter(out));
    return out;
}

// Where the strings of one parse's nodes keep their characters: a few
// large string blocks, each string a QString that shares one block (its own
// range of it, followed by a terminating U+0000) instead of an allocation of
// its own.  A block lives as long as one of its strings does; a string that
// is changed or outlives the others behaves as any QString, since Qt copies
// or reuses a block by its reference count.
class TextPool {
public:
    // Characters of a full-size block (a block of 64 KiB with its header).
    static constexpr qsizetype kBlockSize = 32768 - 16;

    // The first block holds firstBlock characters (at most a full block);
    // blocks are kept alive by `arena`.
    TextPool(NodeArena *arena, qsizetype firstBlock)
        : arena_(arena), firstBlock_(std::clamp<qsizetype>(firstBlock, 64, kBlockSize))
    {
    }

    // A copy of text (a null or empty view gives the same as toString()).
    QString copy(QStringView text)
    {
        if (text.isEmpty())
            return text.toString();
        char16_t *to = reserve(text.size());
        std::char_traits<char16_t>::copy(to, text.utf16(), static_cast<std::size_t>(text.size()));
        return take(text.size());
    }
    // Room for up to `size` characters, to be written and then taken with
    // take() before any other call.
    char16_t *reserve(qsizetype size)
    {
        if (end_ - cursor_ < size + 1)
            newBlock(size + 1);
        return cursor_;
    }
    // The `size` characters just written at reserve()'s answer, as a string.
    QString take(qsizetype size)
    {
        if (size == 0)
            return QStringView(u"").toString();
        char16_t *begin = cursor_;
        begin[size] = 0;
        cursor_ += size + 1;
        --charged_; // the string takes one of the block's references
        return QString(QStringPrivate(block_, begin, size));
    }

    // Gives back the references charged in advance and not taken; called
    // before the arena may be released.
    void retire();

private:
    void newBlock(qsizetype atLeast);

    NodeArena *arena_;
    QTypedArrayData<char16_t> *block_ = nullptr;
    char16_t *cursor_ = nullptr;
    char16_t *end_ = nullptr;
    qsizetype firstBlock_;
    // References added to the current block in advance, one for each string
    // it can still give (one atomic update per block instead of one per
    // string).
    int charged_ = 0;
};

// The text pool of the parse running on this thread, or none.
inline thread_local TextPool *runningTextPool = nullptr;
inline TextPool *&currentTextPool() { return runningTextPool; }

// A copy of text for a node: from the running parse's pool, else a string
// of its own.
inline QString nodeText(QStringView text)
{
    if (TextPool *pool = currentTextPool())
        return pool->copy(text);
    return text.toString();
}

// Makes the calling parse allocate from an arena: the current one when a
// parse is already running, else a new one for this scope.  `textSize` is
// about how many characters the parse reads; it sizes the first block of
// the text pool.
class ArenaScope {
public:
    explicit ArenaScope(qsizetype textSize);
    ~ArenaScope();
    ArenaScope(const ArenaScope &) = delete;
    ArenaScope &operator=(const ArenaScope &) = delete;

    // True when this scope made the arena: the outermost parse, whose result
    // goes to the caller.
    bool outermost() const { return own_ != nullptr; }

private:
    NodeArena *own_ = nullptr;
    std::optional<ArenaAllocator<char>> allocator_;
    std::optional<TextPool> pool_;
};

template <class T, class... Args>
std::shared_ptr<const T> makeNode(Args &&...args)
{
    if (ArenaAllocator<char> *allocator = currentAllocator())
        return std::allocate_shared<const T>(*allocator, std::forward<Args>(args)...);
    return std::make_shared<const T>(std::forward<Args>(args)...);
}

} // namespace runemark::detail
