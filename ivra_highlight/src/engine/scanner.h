#pragma once

// The scanner: walks a text once with a stack of frames (one per open
// region), finds the next match of the current state and writes the text
// as consecutive runs of scope ids.

#include "ivra_highlight/src/engine/compiler.h"
#include "ivra_highlight/src/engine/scope_table.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace ivra::highlight {

class LanguageRegistry;

class Scanner {
public:
    // Regions nest at most this deep; a begin met deeper is not entered.
    static constexpr int kMaxDepth = 512;
    // More empty matches than this at one position skip one code unit.
    static constexpr int kMaxEmptyMatches = 32;
    // After this many matches that ran out of their step budget, the rest
    // of the text is left in the current scope.
    static constexpr int kMaxExhaustedMatches = 4;

    Scanner(const QString &text, ScopeTable &scopes, TokenBuffer &buffer, const LanguageRegistry *registry, bool useDispatch);

    void scan(CompiledState &root);

    // How many match attempts ran out of their step budget.
    int exhaustedMatches() const { return m_exhausted; }

private:
    struct Frame {
        CompiledState *state;
        int scope;
        int owner;  // index of the frame that started the embedded grammar, or -1
        quint64 id;
    };

    struct Match {
        qsizetype start = -1;
        qsizetype end = -1;
        const FastPattern *fast = nullptr;
        std::optional<orvane::RegexMatch> regex;

        qsizetype groupStart(int g) const;
        qsizetype groupEnd(int g) const;
    };

    enum class Found { match, none, exhausted };

    struct EmbedEnd {
        qsizetype from = -1;
        std::optional<orvane::RegexMatch> match;
    };

    Found find(CompiledState &state, qsizetype p);
    Found tryAt(const Alternative &a, qsizetype q, Match &out);
    const EmbedEnd &embedEnd(int owner, qsizetype p);
    void emitCaptured(const Match &m, int k, int base, const std::vector<CaptureScope> &captures);
    void keyword(const CompiledKeywords &keywords, const Match &m, int s);
    CompiledState &enter(CompiledState &state, const Alternative &a, const Match &m, int k);
    QString groupText(const Match &m, int g) const;
    qsizetype restOfLine(qsizetype q) const;

    const QString &m_text;
    const char16_t *m_units;
    qsizetype m_length;
    ScopeTable &m_scopes;
    TokenBuffer &m_buffer;
    const LanguageRegistry *m_registry;
    bool m_useDispatch;

    std::vector<Frame> m_frames;
    quint64 m_nextFrameId = 0;
    QHash<quint64, EmbedEnd> m_embedEnds;

    Match m_match;
    const Alternative *m_alternative = nullptr;
    int m_groupOffset = 0;
    qsizetype m_exhaustedAt = -1;
    int m_exhausted = 0;
};

} // namespace ivra::highlight
