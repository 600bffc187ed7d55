#include "runemark/plusparse/node_arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace runemark::detail {

NodeArena::~NodeArena()
{
    while (chunks_) {
        Chunk *next = chunks_->next;
        std::free(chunks_);
        chunks_ = next;
    }
}

void *NodeArena::allocateInNewChunk(std::size_t size, std::size_t align)
{
    std::size_t chunkSize = nextChunk_;
    while (chunkSize < size + align + sizeof(Chunk))
        chunkSize *= 2;
    if (nextChunk_ < 64 * 1024)
        nextChunk_ *= 2;
    auto *chunk = static_cast<Chunk *>(std::malloc(chunkSize));
    if (!chunk)
        throw std::bad_alloc();
    chunk->next = chunks_;
    chunk->size = chunkSize;
    chunks_ = chunk;
    const auto v = reinterpret_cast<std::uintptr_t>(chunk + 1);
    char *p = reinterpret_cast<char *>((v + align - 1) & ~(std::uintptr_t(align) - 1));
    cursor_ = p + size;
    end_ = reinterpret_cast<char *>(chunk) + chunkSize;
    return p;
}

void TextPool::newBlock(qsizetype atLeast)
{
    // Blocks grow to 1 Mi characters; a longer text gets a block of its size.
    const qsizetype size = std::max(atLeast, nextBlock_);
    nextBlock_ = std::min<qsizetype>(std::max(nextBlock_, size) * 2, qsizetype(1) << 20);
    QString block;
    block.reserve(size);
    block_ = std::move(block);
    cursor_ = block_.data_ptr().data();
    end_ = cursor_ + block_.capacity();
}

ArenaScope::ArenaScope(qsizetype textSize)
{
    if (currentAllocator())
        return;
    own_ = new NodeArena;
    own_->ref(); // the scope's own reference
    allocator_.emplace(own_);
    currentAllocator() = &*allocator_;
    pool_.emplace(textSize + 16);
    currentTextPool() = &*pool_;
}

ArenaScope::~ArenaScope()
{
    if (!own_)
        return;
    currentAllocator() = nullptr;
    currentTextPool() = nullptr;
    own_->unref();
}

} // namespace runemark::detail
