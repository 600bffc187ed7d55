/*
 * Walks the text from left to right and writes it as runs of scope ids. Each round of scan asks
 * find for the next match of the top frame's state, lets the end of an enclosing embedded region
 * overrule it, and then acts on the kind of alternative: a region pushes a frame, an end pops,
 * keywords and tokens just write. The match, its alternative and its group offset are shared
 * members that the rest of the round reads. Runs have to be emitted in text order.
 */
#include "ivra_highlight/src/engine/scanner.h"

#include "ivra_highlight/src/engine/dispatch.h"
#include "ivra_highlight/src/engine/regex_util.h"
#include "ivra_highlight/src/registry.h"

namespace ivra::highlight {

qsizetype Scanner::Match::groupStart(int g) const
{
    if (g == 0)
        return start;
    if (fast)
        return fast->groupStart(g);
    if (regex && g <= regex->groupCount())
        return regex->capturedStart(g);
    return -1;
}

qsizetype Scanner::Match::groupEnd(int g) const
{
    if (g == 0)
        return end;
    if (fast)
        return fast->groupEnd(g);
    if (regex && g <= regex->groupCount())
        return regex->capturedEnd(g);
    return -1;
}

// Keeps a reference to the text and a pointer to its units, so the text must outlive the scanner
// and stay unmodified.
Scanner::Scanner(const QString &text, ScopeTable &scopes, TokenBuffer &buffer, const LanguageRegistry *registry, bool useDispatch)
    : m_text(text), m_units(reinterpret_cast<const char16_t *>(text.constData())), m_length(text.size()), m_scopes(scopes),
      m_buffer(buffer), m_registry(registry), m_useDispatch(useDispatch)
{
}

// Writes to out only on a match. A failed attempt tells running out of steps apart from an
// ordinary miss, because scan skips text in the first case.
Scanner::Found Scanner::tryAt(const Alternative &a, qsizetype q, Match &out)
{
    if (const FastPattern *fast = a.fast()) {
        const qsizetype e = fast->matchAt(m_units, m_length, q);
        if (e >= 0) {
            out.start = q;
            out.end = e;
            out.fast = fast;
            out.regex.reset();
            return Found::match;
        }
        return fast->exhausted() ? Found::exhausted : Found::none;
    }
    bool limitHit = false;
    auto m = a.alone().matchAt(m_text, q, &limitHit);
    if (m) {
        out.start = m->start();
        out.end = m->end();
        out.fast = nullptr;
        out.regex = std::move(m);
        return Found::match;
    }
    return limitHit ? Found::exhausted : Found::none;
}

Scanner::Found Scanner::find(CompiledState &state, qsizetype p)
{
    if (m_useDispatch && state.dispatch) {
        const Dispatch &d = *state.dispatch;
        char16_t prev = p == 0 ? 10 : m_units[p - 1];
        for (qsizetype q = p; q < m_length; ++q) {
            const char16_t u = m_units[q];
            const bool lineStart = isLineTerminator(prev);
            // Units above 127 share one list, chosen by line start or not; lower ones index the
            // table directly. The first candidate in list order that matches wins.
            const CandidateList *candidates = u > 127 ? (lineStart ? d.highB : d.highA) : (lineStart ? d.tableB[u] : d.tableA[u]);
            if (candidates) {
                for (const Alternative *a : *candidates) {
                    const Found f = tryAt(*a, q, m_match);
                    if (f == Found::match) {
                        m_alternative = a;
                        m_groupOffset = 0;
                        return f;
                    }
                    if (f == Found::exhausted) {
                        m_exhaustedAt = q;
                        return f;
                    }
                }
            }
            prev = u;
        }
        // At the end of the text there is no unit to look up, so the alternatives to try there are
        // kept in their own list.
        for (const Alternative *a : d.endList) {
            bool limitHit = false;
            auto m = a->alone().matchAt(m_text, m_length, &limitHit);
            if (m) {
                m_match.start = m->start();
                m_match.end = m->end();
                m_match.fast = nullptr;
                m_match.regex = std::move(m);
                m_alternative = a;
                m_groupOffset = 0;
                return Found::match;
            }
        }
        return Found::none;
    }
    const orvane::EcmaRegex *re = state.combined();
    if (!re)
        return Found::none;
    bool limitHit = false;
    auto m = re->search(m_text, p, &limitHit);
    if (!m) {
        if (limitHit) {
            m_exhaustedAt = p;
            return Found::exhausted;
        }
        return Found::none;
    }
    m_alternative = &state.matched(*m);
    // Inside the combined expression the alternative's groups are shifted: with an offset of 4,
    // its group 2 is group 6 of the match. Matches from an alternative's own expression use offset
    // 0.
    m_groupOffset = m_alternative->groupIndex;
    m_match.start = m->start();
    m_match.end = m->end();
    m_match.fast = nullptr;
    m_match.regex = std::move(m);
    return Found::match;
}

const Scanner::EmbedEnd &Scanner::embedEnd(int owner, qsizetype p)
{
    const Frame &f = m_frames[std::size_t(owner)];
    // Keyed by frame id and not by index, since an index is reused after a frame is popped.
    EmbedEnd &entry = m_embedEnds[f.id];
    // A cached result stays good while p has not gone back before the searched position or past
    // the match's start. Searched from 10 and found at 40, it serves p from 10 to 40; 41 searches
    // again. Without a match, it serves every later p too.
    if (entry.from >= 0 && p >= entry.from && (!entry.match || entry.match->start() >= p))
        return entry;
    bool limitHit = false;
    entry.from = p;
    entry.match = f.state->alternatives.front()->alone().search(m_text, p, &limitHit);
    return entry;
}

QString Scanner::groupText(const Match &m, int g) const
{
    const qsizetype s = m.groupStart(g);
    const qsizetype e = m.groupEnd(g);
    if (s < 0 || e < s)
        return QString();
    return m_text.mid(s, e - s);
}

// A match from 10 to 20 with a scoped group at 12 to 15 gives base up to 12, the group's scope up
// to 15 and base up to 20. The text before the match must already be written, or the first run
// would cover it too.
void Scanner::emitCaptured(const Match &m, int k, int base, const std::vector<CaptureScope> &captures)
{
    if (captures.empty()) {
        m_buffer.emitRun(m.end, base);
        return;
    }
    // Each group is placed where the match put it; groups are taken in
    // ascending order, and one that starts before the end of the previous
    // one (a nested group) or reaches past the match is left out.
    qsizetype c = m.start;
    for (const CaptureScope &cs : captures) {
        const qsizetype gs = m.groupStart(k + cs.group);
        const qsizetype ge = m.groupEnd(k + cs.group);
        if (gs < 0 || ge <= gs || gs < c || ge > m.end)
            continue;
        m_buffer.emitRun(gs, base);
        m_buffer.emitRun(ge, m_scopes.pushInterned(base, cs.scope));
        c = ge;
    }
    m_buffer.emitRun(m.end, base);
}

void Scanner::keyword(const CompiledKeywords &keywords, const Match &m, int s)
{
    const int w = keywords.scopeIdOf(m_units, m.start, m.end);
    if (w >= 0) {
        m_buffer.emitRun(m.end, m_scopes.pushInterned(s, w));
        return;
    }
    // Fallbacks are tried in order at the same start, and the first non-empty match wins. It may
    // end at another position than m; scan makes up for a longer one.
    for (const CompiledKeywords::Fallback &f : keywords.fallback) {
        Match fm;
        if (f.fast) {
            const qsizetype e = f.fast->matchAt(m_units, m_length, m.start);
            if (e <= m.start)
                continue;
            fm.start = m.start;
            fm.end = e;
            fm.fast = f.fast.get();
        } else {
            auto r = f.regex->matchAt(m_text, m.start);
            if (!r || r->end() <= r->start())
                continue;
            fm.start = r->start();
            fm.end = r->end();
            fm.regex = std::move(r);
        }
        emitCaptured(fm, 0, m_scopes.pushInterned(s, f.scope), f.captures);
        return;
    }
    m_buffer.emitRun(m.end, s);
}

CompiledState &Scanner::enter(CompiledState &state, const Alternative &a, const Match &m, int k)
{
    const RegionRule &r = *a.region;
    std::optional<QString> end;
    if (r.endRefsBegin)
        end = substituteBeginRefs(r.end, [&](int d) { return groupText(m, k + d); });
    const Grammar *g = r.embed.get();
    if (r.embedGroup >= 0) {
        const QString name = groupText(m, k + r.embedGroup).trimmed();
        if (!name.isEmpty() && m_registry) {
            if (GrammarPtr found = m_registry->resolve(name))
                g = found.get();
        }
    }
    // When neither the end nor the grammar depends on the matched text, the state kept for the
    // alternative serves; otherwise one is asked for by rule, grammar and end.
    if (!end && g == r.embed.get())
        return state.grammar->inner(a);
    return state.grammar->stateFor(r, g, end);
}

// Gives the position after the next line terminator, which lies past q whenever q is inside the
// text; that keeps scan moving after an exhausted match.
qsizetype Scanner::restOfLine(qsizetype q) const
{
    for (qsizetype i = q; i < m_length; ++i) {
        if (isLineTerminator(m_units[i]))
            return i + 1;
    }
    return m_length;
}

void Scanner::scan(CompiledState &root)
{
    m_embedEnds.clear();
    m_frames.clear();
    m_frames.push_back(Frame{&root, 0, root.embeddedRoot ? 0 : -1, m_nextFrameId++});
    qsizetype p = 0;
    qsizetype emptyPosition = -1;
    int emptyCount = 0;
    while (p < m_length) {
        const int frameIndex = int(m_frames.size()) - 1;
        const Frame frame = m_frames.back();
        Found found = find(*frame.state, p);
        if (found == Found::exhausted) {
            // A match that ran out of its step budget: the rest of its line
            // keeps the frame's scope, and scanning goes on at the next line.
            ++m_exhausted;
            const qsizetype to = m_exhausted >= kMaxExhaustedMatches ? m_length : restOfLine(m_exhaustedAt);
            m_buffer.emitRun(to, frame.scope);
            p = to;
            continue;
        }
        bool endTookOver = false;
        const int owner = frame.owner;
        if (owner >= 0) {
            const EmbedEnd &ee = embedEnd(owner, p);
            if (ee.match) {
                const qsizetype c = ee.match->start();
                const bool have = found == Found::match;
                // The embedded region's end, at c, wins when nothing else was found, when a deeper
                // frame's match starts at or after c, when a match crosses c, or when a non-empty
                // match starts at c. With c = 50, a match from 45 to 55 gives way and one from 45
                // to 50 stays.
                const bool take = !have || (frameIndex != owner && m_match.start >= c)
                                  || (m_match.start < c && m_match.end > c) || (m_match.start == c && m_match.end > m_match.start);
                if (take) {
                    if (have && m_match.start < c) {
                        m_buffer.emitRun(m_match.start, frame.scope);
                        const bool scopedToken = m_alternative->kind == AlternativeKind::token && m_alternative->scope >= 0;
                        m_buffer.emitRun(c, scopedToken ? m_scopes.pushInterned(frame.scope, m_alternative->scope) : frame.scope);
                    }
                    m_match.start = c;
                    m_match.end = ee.match->end();
                    m_match.fast = nullptr;
                    m_match.regex = ee.match;
                    m_alternative = m_frames[std::size_t(owner)].state->alternatives.front().get();
                    m_groupOffset = 0;
                    endTookOver = true;
                    found = Found::match;
                }
            }
        }
        if (found != Found::match)
            break;

        const Match &m = m_match;
        const Alternative &a = *m_alternative;
        const int k = m_groupOffset;
        const int s = frame.scope;
        p = m.end;

        bool forced = false;
        // Counts empty matches in a row at one position, so regions that begin and end without
        // consuming text cannot loop for ever; the 33rd is forced to step.
        if (m.start == m.end) {
            if (m.start == emptyPosition) {
                if (++emptyCount > kMaxEmptyMatches)
                    forced = true;
            } else {
                emptyPosition = m.start;
                emptyCount = 1;
            }
        }
        m_buffer.emitRun(m.start, s);
        // An empty token or keyword changes no state and would be found again, so the scan steps
        // over one unit.
        if (forced || (m.start == m.end && (a.kind == AlternativeKind::token || a.kind == AlternativeKind::keyword))) {
            p = std::min(m.start + 1, m_length);
            m_buffer.emitRun(p, s);
            emptyCount = 0;
            continue;
        }
        switch (a.kind) {
        case AlternativeKind::keyword:
            keyword(*a.keywords, m, s);
            break;
        case AlternativeKind::region:
            if (frameIndex < kMaxDepth) {
                const int s1 = m_scopes.pushInterned(s, a.scope);
                const int d = m_scopes.pushInterned(s1, a.beginScope);
                emitCaptured(m, k, d, a.captures);
                CompiledState &next = enter(*frame.state, a, m, k);
                const int nextIndex = int(m_frames.size());
                const int nextOwner = next.embeddedRoot ? nextIndex : frame.owner;
                m_frames.push_back(Frame{&next, s1, nextOwner, m_nextFrameId++});
            } else {
                m_buffer.emitRun(p, s);
            }
            break;
        case AlternativeKind::token:
            emitCaptured(m, k, m_scopes.pushInterned(s, a.scope), a.captures);
            break;
        case AlternativeKind::end: {
            // An end taken over from the owner closes the owner and each frame above it: with
            // owner 2 and frames 0 to 4, frames 0 and 1 remain. Frame 0 is never removed, so the
            // stack is not empty.
            const int o = endTookOver ? owner : frameIndex;
            const int f = m_scopes.pushInterned(m_frames[std::size_t(o)].scope, a.endScope);
            emitCaptured(m, k, f, a.captures);
            if (o > 0)
                m_frames.resize(std::size_t(o));
            break;
        }
        }
        // A keyword fallback can write past m.end; the scan then goes on after the written text.
        if (p < m_buffer.lastEnd())
            p = m_buffer.lastEnd();
    }
    m_buffer.emitRun(m_length, m_frames.back().scope);
}

} // namespace ivra::highlight
