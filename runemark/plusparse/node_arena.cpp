#include "runemark/plusparse/node_arena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace runemark::detail {

namespace {

constexpr std::size_t kFullChunk = 64 * 1024;

// Full-size arena chunks and string blocks of released arenas, kept for
// later parses: at most 8 MiB of chunks, 4 MiB of full-size blocks and
// 4 MiB of the larger blocks that single long texts had.
class KeptMemory {
public:
    void *takeChunk()
    {
        std::lock_guard lock(mutex_);
        if (chunks_.empty())
            return nullptr;
        void *chunk = chunks_.back();
        chunks_.pop_back();
        return chunk;
    }
    bool keepChunk(void *chunk)
    {
        std::lock_guard lock(mutex_);
        if (chunks_.size() >= kMaxChunks)
            return false;
        chunks_.push_back(chunk);
        return true;
    }
    // A block of at least `size` characters: a full-size one, or for a
    // text longer than a full block the smallest large one that holds it.
    QString takeBlock(qsizetype size)
    {
        std::lock_guard lock(mutex_);
        if (size <= TextPool::kBlockSize) {
            if (blocks_.empty())
                return QString();
            QString block = std::move(blocks_.back());
            blocks_.pop_back();
            return block;
        }
        auto best = large_.end();
        for (auto it = large_.begin(); it != large_.end(); ++it)
            if (it->capacity() >= size && (best == large_.end() || it->capacity() < best->capacity()))
                best = it;
        if (best == large_.end())
            return QString();
        QString block = std::move(*best);
        large_.erase(best);
        largeBytes_ -= bytesOf(block);
        return block;
    }
    void keepBlock(QString &&block)
    {
        std::lock_guard lock(mutex_);
        if (block.capacity() == TextPool::kBlockSize) {
            if (blocks_.size() < kMaxBlocks)
                blocks_.push_back(std::move(block));
        } else if (largeBytes_ + bytesOf(block) <= kMaxLargeBytes) {
            largeBytes_ += bytesOf(block);
            large_.push_back(std::move(block));
        }
    }

private:
    static std::size_t bytesOf(const QString &block) { return static_cast<std::size_t>(block.capacity()) * 2; }

    static constexpr std::size_t kMaxChunks = 128;
    static constexpr std::size_t kMaxBlocks = 64;
    static constexpr std::size_t kMaxLargeBytes = 4 << 20;
    std::mutex mutex_;
    std::vector<void *> chunks_;
    std::vector<QString> blocks_;
    std::vector<QString> large_; // blocks of single long texts
    std::size_t largeBytes_ = 0;
};

// Never destroyed: arenas may be released during the program's exit.
KeptMemory &keptMemory()
{
    static KeptMemory *kept = new KeptMemory;
    return *kept;
}

} // namespace

void NodeOwner::release()
{
    // Program nodes are never counted, so only an arena gets here.
    delete static_cast<NodeArena *>(this);
}

NodeArena::~NodeArena()
{
    KeptMemory &kept = keptMemory();
    while (chunks_) {
        Chunk *next = chunks_->next;
        if (chunks_->size != kFullChunk || !kept.keepChunk(chunks_))
            std::free(chunks_);
        chunks_ = next;
    }
    // A block that no string of the tree shares any more is kept; one that
    // a string still holds goes with that string.
    for (Block &entry : blocks_) {
        QString &block = entry.block;
        if (block.capacity() >= TextPool::kBlockSize && !block.data_ptr()->isShared()) {
            // Whatever the last other holder read happened before its release.
            std::atomic_thread_fence(std::memory_order_acquire);
            kept.keepBlock(std::move(block));
        }
    }
}

void NodeArena::seal()
{
    for (Block &block : blocks_) {
        if (block.nodeStrings > 0)
            block.block.data_ptr().d_ptr()->ref_.fetchAndSubRelaxed(block.nodeStrings);
        block.nodeStrings = 0;
    }
}

void *NodeArena::allocateInNewChunk(std::size_t size, std::size_t align)
{
    std::size_t chunkSize = nextChunk_;
    while (chunkSize < size + align + sizeof(Chunk))
        chunkSize *= 2;
    if (nextChunk_ < kFullChunk)
        nextChunk_ *= 2;
    void *memory = chunkSize == kFullChunk ? keptMemory().takeChunk() : nullptr;
    if (!memory)
        memory = std::malloc(chunkSize);
    if (!memory)
        throw std::bad_alloc();
    auto *chunk = static_cast<Chunk *>(memory);
    chunk->next = chunks_;
    chunk->size = chunkSize;
    chunks_ = chunk;
    const auto v = reinterpret_cast<std::uintptr_t>(chunk + 1);
    char *p = reinterpret_cast<char *>((v + align - 1) & ~(std::uintptr_t(align) - 1));
    cursor_ = p + size;
    end_ = reinterpret_cast<char *>(chunk) + chunkSize;
    return p;
}

void TextPool::settle()
{
    if (block_ && currentNodeStrings_ > 0)
        arena_->countNodeStrings(blockIndex_, currentNodeStrings_);
    currentNodeStrings_ = 0;
}

void TextPool::adoptOther(QString &s)
{
    const std::ptrdiff_t at = arena_->blockIndex(s.data_ptr().d_ptr());
    if (at >= 0) {
        arena_->countNodeStrings(static_cast<std::size_t>(at), 1);
        return;
    }
    // A string of its own: copied, so that no node holds memory outside the
    // arena and its blocks.
    s = copy(s);
    if (s.data_ptr().d_ptr())
        ++currentNodeStrings_;
}

void TextPool::retire()
{
    settle();
    if (block_ && charged_ > 0)
        block_->ref_.fetchAndSubRelaxed(charged_);
    charged_ = 0;
}

void TextPool::newBlock(qsizetype atLeast)
{
    retire();
    // The first block is sized by the parse's text; later ones are full
    // blocks, and a text longer than a full block gets a block of its own.
    qsizetype size = block_ ? kBlockSize : firstBlock_;
    size = std::max(size, atLeast);
    QString block = size >= kBlockSize ? keptMemory().takeBlock(size) : QString();
    if (block.isNull())
        block.reserve(size);
    block_ = block.data_ptr().d_ptr();
    cursor_ = block.data_ptr().data();
    end_ = cursor_ + block.capacity();
    // Every string takes at least two characters (one and its terminator).
    charged_ = static_cast<int>(block.capacity() / 2 + 1);
    block_->ref_.fetchAndAddRelaxed(charged_);
    blockIndex_ = arena_->keepBlock(std::move(block));
}

ArenaScope::ArenaScope(qsizetype textSize)
{
    if (runningArena)
        return;
    own_ = new NodeArena;
    own_->ref(); // the scope's own count
    runningArena = own_;
    pool_.emplace(own_, textSize + 16);
    currentTextPool() = &*pool_;
}

ArenaScope::~ArenaScope()
{
    if (!own_)
        return;
    runningArena = nullptr;
    currentTextPool() = nullptr;
    pool_->retire();
    own_->seal();
    own_->unref();
}

} // namespace runemark::detail
