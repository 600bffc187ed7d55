/*
 * Turns an ECMAScript pattern into PCRE2 code and runs it over a QString's UTF-16 text. A
 * constructor takes a shared Compiled from the per-thread cache, or has the pattern translated and
 * compiled. exec, matchAt and search lead to run(), which sets the limits, installs the callout
 * function for that one match, and maps PCRE2's groups back to ECMAScript numbering. During the
 * match, callouts check the deadline, reject empty repetitions and test emulated look-behinds on a
 * reversed copy of the text. Match contexts, the expression cache and the reversed text are per
 * thread, while the two limits are process-wide atomics.
 */
#include "support/regex/ecma_regex.h"

#include "support/regex/ecma_translate.h"

// This has to stand before the include: it makes the unsuffixed PCRE2 names mean the 16-bit
// functions, which take QString's code units directly.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QHash>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace orvane {

namespace regex_detail {

struct CodeDeleter {
    void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

// Everything derived from one pattern and flag string. It is shared as const between EcmaRegex and
// RegexMatch objects, so it outlives its cache entry for as long as one of them holds it.
struct Compiled {
    QString source;
    QString flagText;
    EcmaFlags flags;
    Translation translation;
    uint32_t options = 0;
    CodePtr code;                      // searching
    // Filled from a const method without a lock, which is sound only while a Compiled stays on the
    // thread that created it.
    mutable CodePtr anchoredCode;      // matching at a position, compiled on first use
    // Entry k belongs to translation.lookbehinds[k] and is called from the pattern by callout
    // number k + 1, so both lists must keep the same order.
    std::vector<CodePtr> lookbehinds;  // reversed bodies, anchored

    const pcre2_code *anchored() const;
};

namespace {

QString pcreMessage(int error)
{
    // A result that is not positive means there is no usable text, and then the bare error number
    // is reported.
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(error, buffer, sizeof buffer / sizeof buffer[0]);
    return n > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), n) : QStringLiteral("error %1").arg(error);
}

// Errors quote the ECMAScript source and not the translated pattern, so the message shows what the
// caller wrote.
CodePtr compilePcre(const QString &ecmaSource, const QString &pattern, uint32_t options)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()), options,
                                     &error, &offset, nullptr);
    if (!code) {
        QString reason = pcreMessage(error);
        if (error == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH)
            reason = QStringLiteral("look-behind of variable length is not supported here");
        throw RegexError(QStringLiteral("Unsupported regular expression /%1/: %2").arg(ecmaSource, reason));
    }
    // The JIT is only a speed-up; without it the interpreter matches.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return CodePtr(code);
}

} // namespace

const pcre2_code *Compiled::anchored() const
{
    // This code is built from the bare translation, without the "t" callout of the search code,
    // because it tries only one start position.
    if (!anchoredCode)
        anchoredCode = compilePcre(source, translation.pattern, options | PCRE2_ANCHORED);
    return anchoredCode.get();
}

namespace {

std::shared_ptr<const Compiled> compile(const QString &pattern, QStringView flagText)
{
    auto c = std::make_shared<Compiled>();
    c->source = pattern;
    c->flags = parseEcmaFlags(pattern, flagText);
    const EcmaFlags &f = c->flags;
    // Rebuilding the flags in this fixed order makes "yg" and "gy" both read back as "gy", which
    // lets operator== compare flag strings directly.
    for (char flag : {'d', 'g', 'i', 'm', 's', 'u', 'y'}) {
        const bool on = flag == 'd' ? f.hasIndices : flag == 'g' ? f.global : flag == 'i' ? f.ignoreCase
            : flag == 'm' ? f.multiline : flag == 's' ? f.dotAll : flag == 'u' ? f.unicode : f.sticky;
        if (on)
            c->flagText += QChar(flag);
    }
    c->translation = translateEcma(pattern, f);
    // PCRE2_MATCH_UNSET_BACKREF gives the ECMAScript rule that a back-reference to a group that
    // took no part matches the empty text. PCRE2 accepts an offset limit on a match context only
    // for code compiled with PCRE2_USE_OFFSET_LIMIT.
    c->options = PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C | PCRE2_USE_OFFSET_LIMIT;
    if (f.ignoreCase)
        c->options |= PCRE2_CASELESS;
    // PCRE2_MATCH_INVALID_UTF is needed because a QString may hold lone surrogates; with PCRE2_UTF
    // alone such a text would end the match with an error.
    if (f.unicode)
        c->options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (c->translation.ucp)
        c->options |= PCRE2_UCP;
    // The search code starts with a callout that each start position passes
    // through, so a search checks its time limit between two positions.
    c->code = compilePcre(pattern, QStringLiteral("(?C\"t\")(?:") + c->translation.pattern + QLatin1Char(')'), c->options);
    // Anchoring forces the reversed body to match from the exact offset it is given, which is the
    // position where the look-behind is tested. Unanchored, it could skip over text next to that
    // position.
    for (const EmulatedLookbehind &lb : c->translation.lookbehinds)
        c->lookbehinds.push_back(compilePcre(pattern, lb.reversedPattern, c->options | PCRE2_ANCHORED));
    return c;
}

std::shared_ptr<const Compiled> cachedCompile(const QString &pattern, QStringView flags)
{
    // Expressions are compiled once per (flags, pattern); the cache is
    // emptied as a whole when it is full.
    thread_local QHash<QString, std::shared_ptr<const Compiled>> cache;
    // The key uses the flags as written, so "gi" and "ig" take two entries for the same pattern.
    const QString key = flags.toString() + QChar('/') + pattern;
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();
    // If compile throws, nothing is inserted, so a bad pattern is compiled again and throws again
    // on each use.
    auto compiled = compile(pattern, flags);
    // Clearing drops only the cache's own references; expressions and matches still in use keep
    // their Compiled alive.
    if (cache.size() >= 512)
        cache.clear();
    cache.insert(key, compiled);
    return compiled;
}

std::atomic<std::uint32_t> g_matchLimit{2'000'000};

// The look-behind callouts run a second match while the first one is
// suspended, so they have a context and a JIT stack of their own.
struct MatchResources {
    pcre2_match_context *context = nullptr;
    pcre2_jit_stack *jitStack = nullptr;
    // Grows on demand through dataFor and is overwritten by the next run on this thread, so
    // offsets must be copied out before another match starts.
    pcre2_match_data *data = nullptr;
    uint32_t dataPairs = 0;
    pcre2_match_context *lookbehindContext = nullptr;
    pcre2_jit_stack *lookbehindJitStack = nullptr;
    pcre2_match_data *lookbehindData = nullptr;

    MatchResources()
    {
        context = pcre2_match_context_create(nullptr);
        jitStack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
        if (jitStack)
            pcre2_jit_stack_assign(context, nullptr, jitStack);
        lookbehindContext = pcre2_match_context_create(nullptr);
        lookbehindJitStack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        if (lookbehindJitStack)
            pcre2_jit_stack_assign(lookbehindContext, nullptr, lookbehindJitStack);
        // One pair is enough because the callout only asks whether the body matched; run()
        // allocates larger match data when it needs the groups.
        lookbehindData = pcre2_match_data_create(1, nullptr);
    }
    ~MatchResources()
    {
        pcre2_match_data_free(data);
        pcre2_match_data_free(lookbehindData);
        pcre2_jit_stack_free(jitStack);
        pcre2_jit_stack_free(lookbehindJitStack);
        pcre2_match_context_free(context);
        pcre2_match_context_free(lookbehindContext);
    }

    // The block only ever grows, starting at 16 pairs: a request for 3 allocates 16, and a later
    // request for 20 frees that and allocates 20. A pointer returned earlier is therefore invalid
    // after a larger request.
    pcre2_match_data *dataFor(uint32_t pairs)
    {
        if (!data || dataPairs < pairs) {
            pcre2_match_data_free(data);
            dataPairs = std::max<uint32_t>(pairs, 16);
            data = pcre2_match_data_create(dataPairs, nullptr);
        }
        return data;
    }
};

MatchResources &resources()
{
    thread_local MatchResources r;
    return r;
}

// The subject read backwards (by code points in unicode mode, so that a
// position p of the text is the position size - p of the reversed text).
QString reversedText(const QString &text, bool unicode)
{
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    const QChar *src = text.constData();
    QChar *dst = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        // A surrogate pair changes place but keeps its inner order, or the reversed text would be
        // invalid UTF-16. With n = 4 and the text a, high, low, b, the pair at i = 1 goes to
        // indexes 1 and 2, giving b, high, low, a.
        if (unicode && src[i].isHighSurrogate() && i + 1 < n && src[i + 1].isLowSurrogate()) {
            dst[n - i - 2] = src[i];
            dst[n - i - 1] = src[i + 1];
            ++i;
            continue;
        }
        dst[n - i - 1] = src[i];
    }
    return out;
}

struct ReversedCache {
    QString subject;  // held so that a change to the caller's text detaches it
    bool unicode = false;
    QString reversed;
};

const QString &reversedSubject(const QString &subject, bool unicode)
{
    thread_local ReversedCache cache;
    // Comparing the buffer address instead of the characters keeps this check cheap. It is
    // reliable because the cache shares the buffer: while it holds a reference, the address cannot
    // be reused for another text.
    if (cache.subject.constData() != subject.constData() || cache.subject.size() != subject.size()
        || cache.unicode != unicode || cache.subject.isNull() != subject.isNull()) {
        cache.subject = subject;
        cache.unicode = unicode;
        cache.reversed = reversedText(subject, unicode);
    }
    return cache.reversed;
}

std::atomic<qint64> g_searchTimeLimitMs{200};

// State of one run() call, living on its stack and reached by the callouts through an opaque
// pointer. The reversed text is looked up only when the first emulated look-behind is met, so
// other searches do not pay for it.
struct CalloutData {
    const Compiled *compiled;
    const QString *subject;
    std::chrono::steady_clock::time_point deadline;
    const QString *reversed = nullptr;
    unsigned callouts = 0;
};

// Start positions and look-behinds share one counter, so a run with fewer than eight callouts of
// these two kinds in total never reads the clock.
bool pastDeadline(CalloutData &data)
{
    // The clock is read at every 8th callout: one start position stays below
    // the step limit, so the limit is overrun by at most eight of them.
    if ((++data.callouts & 7) != 0)
        return false;
    return std::chrono::steady_clock::now() > data.deadline;
}

// Whether the value of ECMAScript group `group` in `ov` is left over from an
// earlier repetition of a group around it.
bool staleValue(const Compiled &c, const PCRE2_SIZE *ov, uint32_t top, int group)
{
    // In groupMap a negative entry marks a group that has no PCRE2 group in the main pattern
    // because it lies inside an emulated look-behind.
    int pcreGroup = c.translation.groupMap.value(group);
    if (pcreGroup < 0) {
        // Inside an emulated look-behind: stale when its position is.
        const int lb = c.translation.lookbehindOf.value(group, -1);
        if (lb < 0)
            return false;
        pcreGroup = c.translation.lookbehinds[lb].positionGroup;
    }
    // `top` is one more than the highest group set so far; offsets at or above it are not
    // meaningful. A callout's capture_top and pcre2_match's positive result both follow this
    // convention, so the function serves during and after a match.
    if (pcreGroup <= 0 || uint32_t(pcreGroup) >= top || ov[2 * pcreGroup] == PCRE2_UNSET)
        return false;
    const PCRE2_SIZE start = ov[2 * pcreGroup];
    for (const regex_detail::RepeatMarker &marker : c.translation.markers) {
        const qsizetype at = marker.inner.indexOf(group);
        if (at < 0 || uint32_t(marker.group) >= top || ov[2 * marker.group] == PCRE2_UNSET)
            continue;
        // The marker group's start is where the current repetition began. For (?:(a)|b)* on "ab",
        // the second repetition begins at 1 while group 1 still starts at 0; since 0 < 1, its
        // value is stale.
        const PCRE2_SIZE repetitionStart = ov[2 * marker.group];
        if (start < repetitionStart)
            return true;
        // An empty value right at the start of the repetition is left over
        // when the group cannot start there.
        if (start == repetitionStart && ov[2 * pcreGroup + 1] == start && marker.notAtStart[at])
            return true;
    }
    return false;
}

// String callouts: "r<marker>" after a repetition fails an empty repetition
// beyond the minimum, as ECMAScript does; "s<group>" passes when the group's
// value is stale, "n<group>" when it is not.
int stringCallout(const Compiled &c, const pcre2_callout_block *block)
{
    if (block->callout_string_length < 2)
        return 0;
    const char16_t kind = char16_t(block->callout_string[0]);
    // The rest of the string is a decimal index, so "r12" gives kind 'r' and index 12. The digits
    // are not checked, so the translator must write nothing else after the kind letter.
    int index = 0;
    for (PCRE2_SIZE i = 1; i < block->callout_string_length; ++i)
        index = index * 10 + int(block->callout_string[i] - '0');
    const PCRE2_SIZE *ov = block->offset_vector;
    if (kind == 's')
        return staleValue(c, ov, block->capture_top, index) ? 0 : 1;
    if (kind == 'n')
        return staleValue(c, ov, block->capture_top, index) ? 1 : 0;
    if (index >= c.translation.markers.size())
        return 0;
    const regex_detail::RepeatMarker &marker = c.translation.markers[index];
    if (uint32_t(marker.group) >= block->capture_top || ov[2 * marker.group] == PCRE2_UNSET)
        return 0;
    // A repetition is empty when the match still stands where that repetition began; one that
    // consumed text passes here.
    const PCRE2_SIZE start = ov[2 * marker.group];
    if (start != block->current_position)
        return 0;
    // A loopStart of 0 means the minimum is 0, so each empty repetition fails. Otherwise loopStart
    // is a group that marks where the whole loop began: if that is 5, an empty repetition at 5
    // passes, and an empty one at 8, after text was consumed, fails.
    if (marker.loopStart == 0)
        return 1;
    // Minimum 1: only the first repetition may be empty.
    return start == ov[2 * marker.loopStart] ? 0 : 1;
}

// PCRE2 reads the result as follows: 0 goes on, a positive value fails at this point and
// backtracks, and a negative value ends the whole match with that code. Returning
// PCRE2_ERROR_MATCHLIMIT for a passed deadline makes it look to run() just like an exhausted step
// limit.
int calloutFunction(pcre2_callout_block *block, void *opaque)
{
    auto *data = static_cast<CalloutData *>(opaque);
    if (block->callout_string) {
        // "t": a new start position of a search.
        if (block->callout_string_length == 1 && block->callout_string[0] == u't')
            return pastDeadline(*data) ? PCRE2_ERROR_MATCHLIMIT : 0;
        return stringCallout(*data->compiled, block);
    }
    const uint32_t n = block->callout_number;
    // Look-behind callouts are numbered from 1; a number without an entry lets the match go on.
    if (n == 0 || n > data->compiled->lookbehinds.size())
        return 0;
    // Each look-behind is a match of its own; many of them within one start
    // position must not outlast the time limit either.
    if (pastDeadline(*data))
        return PCRE2_ERROR_MATCHLIMIT;
    if (!data->reversed)
        data->reversed = &reversedSubject(*data->subject, data->compiled->flags.unicode);
    const QString &rev = *data->reversed;
    MatchResources &res = resources();
    // Position p of the text is size - p in the reversed text. With 10 units and p = 4 the body
    // starts at reversed index 6, which holds text unit 3, the one just before p.
    const PCRE2_SIZE at = PCRE2_SIZE(rev.size()) - block->current_position;
    // The look-behind context has no callout installed, so this inner match does not re-enter this
    // function; its own step limit was set by run().
    const int rc = pcre2_match(data->compiled->lookbehinds[n - 1].get(), reinterpret_cast<PCRE2_SPTR>(rev.utf16()),
                               PCRE2_SIZE(rev.size()), at, 0, res.lookbehindData, res.lookbehindContext);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
        return rc;  // a limit: abandon the whole match
    // Zero counts as a match: PCRE2 returns it when the body matched but had more groups than the
    // single pair can hold.
    const bool matched = rc >= 0;
    const bool negative = data->compiled->translation.lookbehinds[n - 1].negative;
    // A positive look-behind goes on when the body matched, a negative one when it did not.
    return matched != negative ? 0 : 1;
}

} // namespace
} // namespace regex_detail

using regex_detail::Compiled;

// ---------------------------------------------------------------------------
// RegexMatch

bool RegexMatch::hasCaptured(int group) const
{
    // Accepts any index, including the -1 that groupIndex returns for an unknown name, so the
    // accessors built on it need no range check of their own.
    return group >= 0 && group < m_spans.size() && m_spans[group].first >= 0;
}

qsizetype RegexMatch::capturedStart(int group) const
{
    return hasCaptured(group) ? m_spans[group].first : -1;
}

qsizetype RegexMatch::capturedLength(int group) const
{
    return hasCaptured(group) ? m_spans[group].second : 0;
}

qsizetype RegexMatch::capturedEnd(int group) const
{
    return hasCaptured(group) ? m_spans[group].first + m_spans[group].second : -1;
}

QString RegexMatch::captured(int group) const
{
    if (!hasCaptured(group))
        return QString();
    const auto [start, length] = m_spans[group];
    // An empty capture must come back as a non-null string, since a null one tells the caller that
    // the group took no part.
    if (length == 0)
        return QString(QLatin1String(""));
    return m_subject.mid(start, length);
}

// The view points into the subject this match holds, so it must not be used after the match is
// gone.
QStringView RegexMatch::capturedView(int group) const
{
    if (!hasCaptured(group))
        return QStringView();
    const auto [start, length] = m_spans[group];
    return QStringView(m_subject).mid(start, length);
}

int RegexMatch::groupIndex(QStringView name) const
{
    // A default-constructed match has no expression behind it and so knows no names.
    if (!m_regex)
        return -1;
    for (const auto &[groupName, index] : m_regex->translation.names)
        if (groupName == name)
            return index;
    return -1;
}

QList<std::pair<QString, int>> RegexMatch::namedGroups() const
{
    return m_regex ? m_regex->translation.names : QList<std::pair<QString, int>>();
}

// ---------------------------------------------------------------------------
// EcmaRegex

EcmaRegex::EcmaRegex() : m_compiled(regex_detail::cachedCompile(QStringLiteral("(?:)"), {})) {}

EcmaRegex::EcmaRegex(const QString &pattern, QStringView flags) : m_compiled(regex_detail::cachedCompile(pattern, flags))
{
}

const QString &EcmaRegex::source() const { return m_compiled->source; }
QString EcmaRegex::flags() const { return m_compiled->flagText; }
bool EcmaRegex::global() const { return m_compiled->flags.global; }
bool EcmaRegex::ignoreCase() const { return m_compiled->flags.ignoreCase; }
bool EcmaRegex::multiline() const { return m_compiled->flags.multiline; }
bool EcmaRegex::dotAll() const { return m_compiled->flags.dotAll; }
bool EcmaRegex::unicode() const { return m_compiled->flags.unicode; }
bool EcmaRegex::sticky() const { return m_compiled->flags.sticky; }
int EcmaRegex::captureCount() const { return m_compiled->translation.captureCount; }
QList<std::pair<QString, int>> EcmaRegex::namedGroups() const { return m_compiled->translation.names; }
// The anchored code is compiled from exactly this text; the search code wraps it in a group behind
// the "t" callout.
QString EcmaRegex::translatedPattern() const { return m_compiled->translation.pattern; }

// A limit of 0 is raised to 1. The new value takes effect from the next run(), which reads it once
// at its start.
void EcmaRegex::setMatchLimit(std::uint32_t steps) { regex_detail::g_matchLimit = std::max<std::uint32_t>(steps, 1); }
std::uint32_t EcmaRegex::matchLimit() { return regex_detail::g_matchLimit; }

void EcmaRegex::setSearchTimeLimit(std::chrono::milliseconds limit)
{
    // Zero and negative durations become 1 ms.
    regex_detail::g_searchTimeLimitMs = std::max<qint64>(limit.count(), 1);
}

std::chrono::milliseconds EcmaRegex::searchTimeLimit()
{
    return std::chrono::milliseconds(regex_detail::g_searchTimeLimitMs.load());
}

// The single path behind exec, matchAt and search, which differ only in whether the match is
// anchored. It copies all offsets into the RegexMatch before returning, because the match data is
// reused by the next call on this thread.
std::optional<RegexMatch> EcmaRegex::run(const QString &subject, qsizetype from, bool anchored, bool *limitHit) const
{
    if (limitHit)
        *limitHit = false;
    if (from < 0)
        from = 0;
    // `from` equal to the size is allowed, since an empty match can still be found at the end of
    // the text.
    if (from > subject.size())
        return std::nullopt;
    const Compiled &c = *m_compiled;
    regex_detail::MatchResources &res = regex_detail::resources();
    // One pair more than the groups, for the whole match. With room for every group a successful
    // match never returns 0, so rc below can serve as the bound for group numbers.
    const uint32_t pairs = uint32_t(c.translation.pcreGroupCount) + 1;
    pcre2_match_data *data = res.dataFor(pairs);
    const std::uint32_t limit = regex_detail::g_matchLimit.load(std::memory_order_relaxed);
    // The contexts are shared by all expressions on this thread, so the limits are set again for
    // each run.
    pcre2_set_match_limit(res.context, limit);
    pcre2_set_match_limit(res.lookbehindContext, limit);
    const auto timeLimit = std::chrono::milliseconds(regex_detail::g_searchTimeLimitMs.load(std::memory_order_relaxed));
    regex_detail::CalloutData callout{&c, &subject, std::chrono::steady_clock::now() + timeLimit};
    pcre2_set_callout(res.context, regex_detail::calloutFunction, &callout);
    const pcre2_code *code = anchored ? c.anchored() : c.code.get();
    // A null QString has no buffer; PCRE2 wants a pointer even for length 0.
    static const char16_t empty[1] = {0};
    const auto *text = subject.isNull() ? reinterpret_cast<PCRE2_SPTR>(empty) : reinterpret_cast<PCRE2_SPTR>(subject.utf16());
    const auto size = PCRE2_SIZE(subject.size());
    pcre2_set_offset_limit(res.context, PCRE2_UNSET);
    // PCRE2's step limit counts each start position on its own; the time
    // limit is checked by the callouts at every start position and before
    // every look-behind.
    int rc = pcre2_match(code, text, size, PCRE2_SIZE(from), 0, data, res.context);
    // The interpreter does not use the JIT stack, so it can finish a match that was too deep for
    // it. The callout data is kept, so both attempts share one deadline.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(code, text, size, PCRE2_SIZE(from), PCRE2_NO_JIT, data, res.context);
    // The callout data is a local variable; leaving it registered would keep a dangling pointer in
    // the thread's context.
    pcre2_set_callout(res.context, nullptr, nullptr);
    if (rc < 0) {
        // Any failure other than a plain no-match is reported here, so a caller that checks
        // limitHit can tell an abandoned search from a text without a match.
        if (rc != PCRE2_ERROR_NOMATCH && limitHit)
            *limitHit = true;
        return std::nullopt;
    }
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data);
    // With rc = 3 only PCRE2 groups 0 to 2 carry offsets. A group mapped to a negative number
    // comes out as not taken part, and the look-behind loop below may fill it in.
    auto span = [&](int pcreGroup) -> std::pair<qsizetype, qsizetype> {
        if (pcreGroup < 0 || pcreGroup >= rc || ov[2 * pcreGroup] == PCRE2_UNSET)
            return {-1, 0};
        return {qsizetype(ov[2 * pcreGroup]), qsizetype(ov[2 * pcreGroup + 1] - ov[2 * pcreGroup])};
    };
    RegexMatch m;
    m.m_subject = subject;
    m.m_regex = m_compiled;
    // The index is the ECMAScript group and the value its PCRE2 group, which differ once the
    // translation adds groups of its own: if map[1] is 3, group 1 is read from ov[6] and ov[7].
    const QList<int> &map = c.translation.groupMap;
    // Written in place: a combined expression of many alternatives has many
    // groups, and this runs once per match.
    m.m_spans.resize(map.size());
    std::pair<qsizetype, qsizetype> *spans = m.m_spans.data();
    spans[0] = span(0);
    for (qsizetype i = 1; i < map.size(); ++i)
        spans[i] = span(map[i]);
    // Values left over from earlier repetitions read as not taken part.
    if (!c.translation.markers.isEmpty()) {
        for (qsizetype g = 1; g < map.size(); ++g)
            if (regex_detail::staleValue(c, ov, uint32_t(rc), int(g)))
                m.m_spans[g] = {-1, 0};
    }
    // Groups inside emulated look-behinds: match the body again where the
    // look-behind held on the match's path.
    for (const regex_detail::EmulatedLookbehind &lb : c.translation.lookbehinds) {
        // This group records where the look-behind was tested. If it is unset, the successful path
        // did not go through the look-behind and its groups stay as not taken part.
        const int p = lb.positionGroup;
        if (lb.groups.isEmpty() || p <= 0 || p >= rc || ov[2 * p] == PCRE2_UNSET)
            continue;
        // One group answers for the whole body, because staleValue judges a group inside an
        // emulated look-behind by the position of that look-behind.
        if (regex_detail::staleValue(c, ov, uint32_t(rc), lb.groups.front()))
            continue;
        const QString &rev = regex_detail::reversedSubject(subject, c.flags.unicode);
        // The index comes from the element's address, so `lb` must stay a reference into the list
        // and not become a copy.
        const qsizetype k = &lb - c.translation.lookbehinds.constData();
        pcre2_match_data *sub = pcre2_match_data_create(uint32_t(lb.groups.size()) + 1, nullptr);
        const PCRE2_SIZE n = PCRE2_SIZE(rev.size());
        const int subRc = pcre2_match(c.lookbehinds[size_t(k)].get(), reinterpret_cast<PCRE2_SPTR>(rev.utf16()), n,
                                      n - ov[2 * p], 0, sub, res.lookbehindContext);
        const PCRE2_SIZE *sov = pcre2_get_ovector_pointer(sub);
        for (qsizetype i = 0; subRc > 0 && i < lb.groups.size(); ++i) {
            if (i + 1 >= subRc || sov[2 * (i + 1)] == PCRE2_UNSET)
                continue;
            // Reversed offsets swap their ends on the way back. With n = 10, a group at 6 to 9 in
            // the reversed text starts at 10 - 9 = 1 in the subject and has length 3.
            const PCRE2_SIZE rs = sov[2 * (i + 1)], re = sov[2 * (i + 1) + 1];
            m.m_spans[lb.groups[i]] = {qsizetype(n - re), qsizetype(re - rs)};
        }
        pcre2_match_data_free(sub);
    }
    return m;
}

std::optional<RegexMatch> EcmaRegex::exec(const QString &subject, qsizetype from, bool *limitHit) const
{
    return run(subject, from, sticky(), limitHit);
}

std::optional<RegexMatch> EcmaRegex::matchAt(const QString &subject, qsizetype pos, bool *limitHit) const
{
    return run(subject, pos, true, limitHit);
}

std::optional<RegexMatch> EcmaRegex::search(const QString &subject, qsizetype from, bool *limitHit) const
{
    return run(subject, from, false, limitHit);
}

namespace {

// Stepping into the middle of a surrogate pair would be no code point position in unicode mode. At
// the end of the text the result is size + 1, which is what ends the loop in matchAll.
qsizetype advanceIndex(const QString &s, qsizetype index, bool unicode)
{
    if (unicode && index + 1 < s.size() && s.at(index).isHighSurrogate() && s.at(index + 1).isLowSurrogate())
        return index + 2;
    return index + 1;
}

} // namespace

QList<RegexMatch> EcmaRegex::matchAll(const QString &subject) const
{
    QList<RegexMatch> out;
    qsizetype pos = 0;
    // The end position itself is tried too: a* on "baa" gives an empty match at 0, "aa" at 1 and
    // an empty match at 3, after which pos is 4 and the loop ends.
    while (pos <= subject.size()) {
        auto m = exec(subject, pos);
        // A search stopped by a limit also ends the loop, so the list then holds only the matches
        // found up to there.
        if (!m)
            break;
        pos = m->length() == 0 ? advanceIndex(subject, m->end(), unicode()) : m->end();
        out.append(std::move(*m));
    }
    return out;
}

namespace {

// GetSubstitution of ECMAScript.
void appendSubstitution(QString &out, const RegexMatch &m, const QString &replacement)
{
    const qsizetype n = replacement.size();
    const int groups = m.groupCount();
    const bool hasNames = !m.namedGroups().isEmpty();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = replacement.at(i);
        // A "$" as the last character has nothing to introduce and is copied as it is.
        if (ch != '$' || i + 1 >= n) {
            out += ch;
            continue;
        }
        const QChar next = replacement.at(i + 1);
        if (next == '$') {
            out += '$';
            ++i;
        } else if (next == '&') {
            out += m.capturedView(0);
            ++i;
        } else if (next == '`') {
            out += QStringView(m.subject()).left(m.start());
            ++i;
        } else if (next == '\'') {
            out += QStringView(m.subject()).mid(m.end());
            ++i;
        } else if (next.isDigit() && next.unicode() < 128) {
            const int d1 = next.unicode() - '0';
            int group = -1;
            qsizetype used = 0;
            // Two digits are preferred when such a group exists. "$12" with 12 groups is group 12;
            // with 5 groups it is group 1 followed by a literal "2". "$05" is group 5.
            if (i + 2 < n && replacement.at(i + 2).unicode() >= '0' && replacement.at(i + 2).unicode() <= '9') {
                const int d2 = d1 * 10 + (replacement.at(i + 2).unicode() - '0');
                if (d2 >= 1 && d2 <= groups) {
                    group = d2;
                    used = 2;
                }
            }
            if (group < 0 && d1 >= 1 && d1 <= groups) {
                group = d1;
                used = 1;
            }
            // Only the "$" is written here; the digits are copied by the next turns of the loop,
            // so "$0" stays "$0".
            if (group < 0) {
                out += '$';
                continue;
            }
            out += m.capturedView(group);
            i += used;
        } else if (next == '<' && hasNames) {
            const qsizetype close = replacement.indexOf('>', i + 2);
            if (close < 0) {
                out += '$';
                continue;
            }
            const QStringView name = QStringView(replacement).mid(i + 2, close - i - 2);
            // An unknown name or a group that took no part gives an empty view, so nothing is
            // inserted.
            out += m.capturedView(m.groupIndex(name));
            i = close;
        } else {
            out += '$';
        }
    }
}

} // namespace

QString EcmaRegex::replace(const QString &subject, const QString &replacement) const
{
    return replace(subject, [&replacement](const RegexMatch &m) {
        QString out;
        appendSubstitution(out, m, replacement);
        return out;
    });
}

QString EcmaRegex::replace(const QString &subject, const std::function<QString(const RegexMatch &)> &replacer) const
{
    // All matches are collected before the first replacer call, so a replacer may run other
    // expressions although they share this thread's match data.
    QList<RegexMatch> matches;
    if (global()) {
        matches = matchAll(subject);
    } else if (auto m = exec(subject, 0)) {
        matches.append(*m);
    }
    if (matches.isEmpty())
        return subject;
    QString out;
    qsizetype last = 0;
    for (const RegexMatch &m : matches) {
        // `last` is the end of the previous match, so this copies the untouched text between two
        // matches.
        out += QStringView(subject).mid(last, m.start() - last);
        out += replacer(m);
        last = m.end();
    }
    out += QStringView(subject).mid(last);
    return out;
}

QStringList EcmaRegex::split(const QString &subject, qsizetype limit) const
{
    QStringList out;
    const qsizetype lim = limit < 0 ? qsizetype(0xFFFFFFFF) : limit;
    if (lim == 0)
        return out;
    const qsizetype size = subject.size();
    // An empty text yields no pieces when the separator can match it, and otherwise one empty
    // piece.
    if (size == 0) {
        if (!matchAt(subject, 0))
            out.append(subject);
        return out;
    }
    qsizetype p = 0;
    qsizetype q = 0;
    while (q < size) {
        // The first position at or after q where the separator matches
        // (the positions before it would each fail when tried in turn).
        auto z = search(subject, q);
        if (!z)
            break;
        q = z->start();
        // A separator that matches only at the very end, necessarily empty, does not cut off
        // another piece.
        if (q >= size)
            break;
        const qsizetype e = std::min(z->end(), size);
        // A match ending where the current piece begins would cut nothing off, so the search moves
        // on instead. Splitting "ab" by (?:) skips the match at 0, cuts "a" at 1, skips the second
        // match at 1 and leaves "b" as the tail.
        if (e == p) {
            q = advanceIndex(subject, q, unicode());
            continue;
        }
        out.append(subject.mid(p, q - p));
        if (out.size() == lim)
            return out;
        p = e;
        for (int i = 1; i <= z->groupCount(); ++i) {
            out.append(z->captured(i));
            // Captured groups count towards the limit just as pieces do, so the result can end
            // between two groups of one separator.
            if (out.size() == lim)
                return out;
        }
        q = p;
    }
    // The tail is added even when it is empty: "a," split by a comma gives "a" and "".
    out.append(subject.mid(p));
    return out;
}

QString EcmaRegex::escape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        switch (ch.unicode()) {
        // "-" is not in this list, so the result is meant to stand outside a character class,
        // where "-" has no special meaning.
        case '\\': case '^': case '$': case '.': case '*': case '+': case '?': case '(': case ')':
        case '[': case ']': case '{': case '}': case '|': case '/':
            out += '\\';
            break;
        default:
            break;
        }
        out += ch;
    }
    return out;
}

} // namespace orvane
