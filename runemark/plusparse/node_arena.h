#pragma once

// Where the parsers allocate their nodes, lists and strings.
//
// A parse places every node and list of its tree in one arena of growing
// chunks, with nothing stored per allocation, and copies its strings into a
// few shared string blocks (TextPool).  The arena is counted as a whole:
// a node pointer handed out of the parse holds one count on its node's
// arena, while the pointers the tree holds inside itself hold none.  So a
// tree is dropped by releasing its arena's chunks, without a visit to any
// node: no node destructor runs.  Nothing of a node lives outside the
// arena except its strings, and those are the pool's: their hold on their
// blocks is given back once for the whole parse when it ends.  The count is
// updated with locked instructions once the process has threads, so a tree
// may be dropped on any thread; allocation happens only inside the parse
// that owns the arena.
//
// Full-size chunks and string blocks of a released arena, and the larger
// blocks of single long texts, are kept for the next parse (at most 8 MiB of
// chunks, 4 MiB of full-size blocks and 4 MiB of larger ones, KeptMemory in
// the .cpp), so that a large document does not page fresh memory in on
// every parse.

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

// What keeps nodes alive: the arena of a parse, or the owner of the few
// nodes that live as long as the program.  Owners are aligned so that a
// node keeps its kind in the low bits of its owner's address.
class alignas(32) NodeOwner {
public:
    static constexpr std::uintptr_t kAlignment = 32;

    NodeOwner(const NodeOwner &) = delete;
    NodeOwner &operator=(const NodeOwner &) = delete;

    // True for the program's own nodes, which are never counted.
    bool immortal() const { return immortal_; }

    // Counted the way the standard library counts shared pointers: without
    // locked instructions while the process has a single thread.
#if defined(__GLIBCXX__)
    void ref(int n = 1) { __gnu_cxx::__atomic_add_dispatch(&refs_, n); }
    void unref()
    {
        if (__gnu_cxx::__exchange_and_add_dispatch(&refs_, -1) == 1)
            release();
    }
#else
    void ref(int n = 1) { refs_.fetch_add(n, std::memory_order_relaxed); }
    void unref()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            release();
    }
#endif

protected:
    explicit NodeOwner(bool immortal) : immortal_(immortal) {}
    ~NodeOwner() = default;

private:
    // Frees an arena whose last count went.
    void release();

#if defined(__GLIBCXX__)
    _Atomic_word refs_ = 0;
#else
    std::atomic<long> refs_{0};
#endif
    bool immortal_;
};

// The owner of nodes made once for the whole program.
class ProgramOwner final : public NodeOwner {
public:
    ProgramOwner() : NodeOwner(true) {}
};

class NodeArena final : public NodeOwner {
public:
    NodeArena() : NodeOwner(false) {}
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

    // Keeps a string block of the parse's text pool alive with the arena;
    // answers the block's index.
    std::size_t keepBlock(QString block)
    {
        const QArrayData *data = block.data_ptr().d_ptr();
        blocks_.push_back({std::move(block), data, 0});
        return blocks_.size() - 1;
    }
    // The index of the kept block with the given data, or -1.
    std::ptrdiff_t blockIndex(const QArrayData *data) const
    {
        for (std::size_t i = blocks_.size(); i-- > 0;)
            if (blocks_[i].data == data)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    // More strings of nodes share block `index`.
    void countNodeStrings(std::size_t index, int n) { blocks_[index].nodeStrings += n; }

    // Ends the parse: the strings of nodes give back their hold on their
    // blocks, since node destructors never run.
    void seal();

private:
    void *allocateInNewChunk(std::size_t size, std::size_t align);

    struct Chunk {
        Chunk *next;
        std::size_t size;
    };
    struct Block {
        QString block;
        const QArrayData *data;
        int nodeStrings; // strings of nodes that share it
    };
    Chunk *chunks_ = nullptr;
    char *cursor_ = nullptr;
    char *end_ = nullptr;
    std::size_t nextChunk_ = 1024;
    std::vector<Block> blocks_;
};

// The arena of the parse running on this thread, or none.
inline thread_local NodeArena *runningArena = nullptr;

// The allocator of the tree's lists: a list made while a parse runs on this
// thread keeps its elements in that parse's arena, any other list on the
// heap.  Lists in the arena hold no count on it: they are members of nodes
// or belong to the running parse, and the list a parse hands to its caller
// is moved to the heap first (toHeap in ast.h).  A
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

    ListAllocator() noexcept : arena_(runningArena) {}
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

    // Makes a string that is about to become a node's member one of the
    // pool's and counts it as held by a node: a string of another block
    // is copied into the pool.
    void adopt(QString &s)
    {
        const QArrayData *data = s.data_ptr().d_ptr();
        if (data == block_ && data)
            ++currentNodeStrings_;
        else if (data)
            adoptOther(s); // static text and the empty string hold nothing
    }

    // Gives back the references charged in advance and not taken; called
    // before the arena may be released.
    void retire();

private:
    void newBlock(qsizetype atLeast);
    void adoptOther(QString &s);
    // Hands the current block's count of node strings to the arena.
    void settle();

    NodeArena *arena_;
    QTypedArrayData<char16_t> *block_ = nullptr;
    char16_t *cursor_ = nullptr;
    char16_t *end_ = nullptr;
    qsizetype firstBlock_;
    std::size_t blockIndex_ = 0; // of block_ among the arena's blocks
    int currentNodeStrings_ = 0; // strings of nodes in block_, not yet settled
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
    std::optional<TextPool> pool_;
};

} // namespace runemark::detail
