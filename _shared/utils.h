#pragma once

// Mentions of members in comment text, the project key rule and the random
// idempotency key of a board card.
//
// A comment mentions a member either by an at sign and the member's display
// name typed in the text, or by a member link "[@Name](<web base>/user/<id>)".
// Names compare case-insensitively, character by character, so every span is
// an offset pair in UTF-16 code units of the original text.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// (start, end) in UTF-16 code units, end exclusive.
struct TextSpan {
    qsizetype start = 0;
    qsizetype end = 0;

    bool operator==(const TextSpan &) const = default;
};

// A member as the mention upgrade knows it: identifier and display name (the
// e-mail address when the name is blank).
struct MentionMember {
    QString id;
    QString name;
};

// A word character: ASCII letter or digit, "_", а-я, А-Я, ё, Ё.
bool isMentionWordChar(QChar c);

// True when the text mentions `name` with an at sign.
bool mentionsMember(const QString &text, const QString &name);
// True when the text holds the end of a member link to `memberId`.
bool mentionsMemberLink(const QString &text, const QString &memberId);
// The spans of all member links, in text order.
QList<TextSpan> memberLinkSpans(const QString &text);
// The spans of all typed mentions of any of the names, from the at sign to
// the end of the name; longer names win over their prefixes.
QList<TextSpan> mentionSpans(const QString &text, const QStringList &names);
// The text with every typed mention of a known member turned into a member
// link; mentions already inside a member link stay as they are.
QString upgradeMemberMentions(const QString &text, const QList<MentionMember> &members);
// The partial name being typed after an at sign before the cursor, or none.
std::optional<QString> mentionToken(const QString &text, qsizetype cursor);

// Only the characters A-Z and 0-9 (and at least one of them).
bool hasProjectKeyAlphabet(const QString &key);
// The key rule: that alphabet and 2 to 15 characters.
bool isValidProjectKey(const QString &key);
inline constexpr qsizetype kProjectKeyMinLength = 2;
inline constexpr qsizetype kProjectKeyMaxLength = 15;

// A LIKE pattern that finds `text` anywhere: "%" + text + "%", where every
// backslash, "%" and "_" of the text is escaped by a backslash.  Use it as
// the bound value of "... LIKE ? ESCAPE '\'".
QString likeContainsPattern(const QString &text);

// Ten random characters from A-Z, a-z and 0-9 (not for secrets).
QString generateRandomString();

} // namespace orvane
