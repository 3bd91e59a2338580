#pragma once
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Shows folders in the desktop's file manager, and tells the user when the
// flow has no HOME folder to show or no file manager answered.
class FinderService {
 public:
  static FinderService& shared();

  // The folder, else the fallback, else the HOME path; with none of them the
  // missing-HOME alert.
  void openInFinder(const std::optional<QUrl>& folderURL, const std::optional<QUrl>& fallbackURL,
                    const QString& homePath);
  void showMissingHomeAlert();

  // Tests replace the file manager (false: nothing answered) and the alert.
  std::function<bool(const QUrl&)> opener;
  std::function<void()> alert;

 private:
  FinderService() = default;
};
