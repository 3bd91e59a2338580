/*
 * Builds roll sync errors and words them, and the failures that may carry them, for display. The
 * factories store their numbers by position in shared slots, and errorDescription() reads them
 * back by case, so a factory and its branch must agree on the order.
 */
#include "roll/client/RollSyncError.h"

#include "account/api/AccountHttp.h"

RollSyncError RollSyncError::httpError(int statusCode) { return {Case::httpError, statusCode}; }
// The three zeros fill the number slots so that the text lands in m_message.
RollSyncError RollSyncError::fileError(const QString& message) { return {Case::fileError, 0, 0, 0, message}; }
RollSyncError RollSyncError::insufficientBalance(qint64 currentBalance, qint64 required) {
  return {Case::insufficientBalance, currentBalance, required};
}
// insufficientQuota(3, 10, 50) reads as 3 left, 10 needed, 50 in total.
RollSyncError RollSyncError::insufficientQuota(qint64 current, qint64 needed, qint64 total) {
  return {Case::insufficientQuota, current, needed, total};
}
RollSyncError RollSyncError::notAuthenticated() { return {Case::notAuthenticated}; }
RollSyncError RollSyncError::invalidURL() { return {Case::invalidURL}; }
RollSyncError RollSyncError::invalidResponse() { return {Case::invalidResponse}; }

QString RollSyncError::errorDescription() const {
  switch (m_case) {
    case Case::httpError:
      return QStringLiteral("HTTP 错误: ") + QString::number(m_a);
    case Case::fileError:
      return QStringLiteral("文件错误: ") + m_message;
    case Case::insufficientBalance:
      return QStringLiteral("余额不足，无法创建 Roll。当前余额: ") + QString::number(m_a) + QStringLiteral("，需要: ") +
             QString::number(m_b);
    case Case::insufficientQuota:
      return QStringLiteral("图片额度不足。当前剩余: ") + QString::number(m_a) + QStringLiteral(" 张，需要: ") +
             QString::number(m_b) + QStringLiteral(" 张，总额度: ") + QString::number(m_c) + QStringLiteral(" 张");
    case Case::notAuthenticated:
      return QStringLiteral("未登录或 Token 已过期");
    case Case::invalidURL:
      return QStringLiteral("无效的 URL");
    case Case::invalidResponse:
      return QStringLiteral("无效的服务器响应");
  }
  // Reached only by a value that no branch handles, which then gives an empty text.
  return {};
}

bool RollFailure::isTimeout() const {
  // A transport timeout is known only by its exact text, so rewording or prefixing the message
  // makes this false; an unknown outcome relies on its flag instead.
  return (source == Source::transport && message == AccountHttp::timeoutText()) ||
         (source == Source::outcomeUnknown && lostToTimeout);
}

QString RollFailure::localizedDescription() const {
  // A set error hides `message`.
  if (error) return error->errorDescription();
  return message;
}
