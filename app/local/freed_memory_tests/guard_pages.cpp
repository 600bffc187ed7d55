#include "guard_pages.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace orvane::test {
namespace {

struct Region {
    void *start = nullptr;
    std::size_t length = 0;
};

constexpr int kMaxRegions = 256;
Region g_regions[kMaxRegions];
std::atomic<int> g_regionCount{0};
std::atomic<std::size_t> g_guardedSize{0};

const Region *regionOf(const void *address, bool exactStart)
{
    const int n = g_regionCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        const auto *start = static_cast<const char *>(g_regions[i].start);
        const auto *at = static_cast<const char *>(address);
        if (exactStart ? at == start : (at >= start && at < start + g_regions[i].length))
            return &g_regions[i];
    }
    return nullptr;
}

void onFault(int signal, siginfo_t *info, void *)
{
    if (info && regionOf(info->si_addr, false)) {
        static const char message[] = "\nUSE AFTER FREE: a deleted guarded object was touched\n";
        [[maybe_unused]] const ssize_t n = ::write(2, message, sizeof message - 1);
        ::_exit(70);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installFaultHandler()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action = {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    ::sigaction(SIGBUS, &action, nullptr);
}

void *guardedAllocation(std::size_t size)
{
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t length = (size + page - 1) / page * page;
    const int slot = g_regionCount.load(std::memory_order_relaxed);
    if (slot >= kMaxRegions)
        return nullptr;
    void *start = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return nullptr;
    g_regions[slot] = {start, length};
    g_regionCount.store(slot + 1, std::memory_order_release);
    return start;
}

} // namespace

void guardAllocationsOfSize(std::size_t size)
{
    installFaultHandler();
    g_guardedSize.store(size, std::memory_order_release);
}

bool isGuarded(const void *object) { return regionOf(object, true) != nullptr; }

} // namespace orvane::test

void *operator new(std::size_t size)
{
    using namespace orvane::test;
    if (size != 0 && size == g_guardedSize.load(std::memory_order_acquire))
        if (void *guarded = guardedAllocation(size))
            return guarded;
    if (void *plain = std::malloc(size ? size : 1))
        return plain;
    throw std::bad_alloc();
}

void operator delete(void *object) noexcept
{
    if (!object)
        return;
    if (const auto *region = orvane::test::regionOf(object, true)) {
        ::mprotect(region->start, region->length, PROT_NONE);
        return;
    }
    std::free(object);
}

void operator delete(void *object, std::size_t) noexcept { operator delete(object); }
