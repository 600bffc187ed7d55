#pragma once

// First-character dispatch of a compiled state: for each ASCII code unit,
// the alternatives that could match at a position holding it, so that the
// scanner tries only those instead of running the combined expression.

#include "ivra_highlight/src/engine/first_chars.h"

#include <array>
#include <memory>
#include <vector>

namespace ivra::highlight {

struct Alternative;
class CompiledGrammar;

using CandidateList = std::vector<const Alternative *>;

struct Dispatch {
    // Not at a line start: alternatives that are not line-start-only.
    std::array<const CandidateList *, 128> tableA{};
    const CandidateList *highA = nullptr;
    // At a line start: every alternative.
    std::array<const CandidateList *, 128> tableB{};
    const CandidateList *highB = nullptr;
    // Alternatives that may match at the end of the text.
    CandidateList endList;

    std::vector<FirstChars> firsts;  // per alternative, in state order

    // The dispatch of a state's alternatives, or null when one alternative
    // that can start almost anywhere has no fast matcher (the state then
    // uses its combined expression).
    static std::unique_ptr<Dispatch> build(const std::vector<std::unique_ptr<Alternative>> &alternatives,
                                           const CompiledGrammar &grammar);

private:
    std::vector<std::unique_ptr<CandidateList>> m_lists;
    const CandidateList *intern(CandidateList list);
};

} // namespace ivra::highlight
