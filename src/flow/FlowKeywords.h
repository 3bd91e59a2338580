#pragma once
#include <QColor>
#include <QHash>
#include <QString>
#include <optional>

// The keywords that "_ " folder names may carry, and how keyword labels show
// them: an emoji per keyword and a colour for the two special ones.
namespace FlowKeywords {

// 14 lower-case keywords to their emoji, built once.
const QHash<QString, QString>& keywordEmojiMap();
bool isKeyword(const QString& lowerCasedWord);

// Lower-cased and trimmed; else the first "_" piece that is a keyword.
std::optional<QString> keywordEmoji(const QString& keyword);

// Gold for "vip", pink for "outfit" (any case, not trimmed), else white.
QColor keywordColor(const QString& keyword);
QColor gold();
QColor pink();

// Blanks as the flow trims them: Unicode space separators and tabs, not line breaks.
QString trimBlanks(const QString& text);

}  // namespace FlowKeywords
