/*
 * Builds, per character, the list of alternatives whose patterns can begin with it, in state order
 * so that earlier rules keep precedence. The first-character sets are computed once, then sorted
 * into tables for line starts (B) and for other positions (A).
 */
#include "ivra_highlight/src/engine/dispatch.h"

#include "ivra_highlight/src/engine/compiler.h"

namespace ivra::highlight {

// Many characters share the same candidates, so equal lists are stored once. Null stands for no
// candidate; separate heap objects keep the pointers valid while m_lists grows.
const CandidateList *Dispatch::intern(CandidateList list)
{
    if (list.empty())
        return nullptr;
    for (const auto &existing : m_lists) {
        if (*existing == list)
            return existing.get();
    }
    m_lists.push_back(std::make_unique<CandidateList>(std::move(list)));
    return m_lists.back().get();
}

std::unique_ptr<Dispatch> Dispatch::build(const std::vector<std::unique_ptr<Alternative>> &alternatives,
                                          const CompiledGrammar &grammar)
{
    if (alternatives.empty())
        return nullptr;
    auto d = std::make_unique<Dispatch>();
    d->firsts.reserve(alternatives.size());
    for (const auto &a : alternatives)
        d->firsts.push_back(firstCharsOf(a->pattern, grammar.ignoreCase()));
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        const FirstChars &f = d->firsts[i];
        // Line-start patterns are exempt, since they enter only the B tables. A count of exactly
        // 95 still passes.
        if (!f.lineStartOnly && f.bitCount() > 95 && !alternatives[i]->fast())
            return nullptr;
    }
    for (int c = 0; c < 128; ++c) {
        CandidateList a;
        CandidateList b;
        for (std::size_t i = 0; i < alternatives.size(); ++i) {
            const FirstChars &f = d->firsts[i];
            if (!f.has(c))
                continue;
            b.push_back(alternatives[i].get());
            if (!f.lineStartOnly)
                a.push_back(alternatives[i].get());
        }
        d->tableA[std::size_t(c)] = d->intern(std::move(a));
        d->tableB[std::size_t(c)] = d->intern(std::move(b));
    }
    CandidateList highA;
    CandidateList highB;
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        const FirstChars &f = d->firsts[i];
        if (f.nonAscii) {
            highB.push_back(alternatives[i].get());
            if (!f.lineStartOnly)
                highA.push_back(alternatives[i].get());
        }
        // Independent of the character sets: one alternative may stand both in the tables and
        // here.
        if (f.atEnd)
            d->endList.push_back(alternatives[i].get());
    }
    d->highA = d->intern(std::move(highA));
    d->highB = d->intern(std::move(highB));
    return d;
}

} // namespace ivra::highlight
