// One folder session for every browse tab: the selection rule and the
// stale-listing check.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "state/QELModeState.h"
#include "services/navigation/FolderSession.h"

using Selection = FolderSession::Selection;

TEST(FolderSession, InstallKeepsAValidSelectionElseTakesTheFirst) {
  const QStringList three{"a.jpg", "b.jpg", "c.jpg"};
  const struct {
    const char* name;
    std::optional<int> made;    // a click while the folder was listing
    std::optional<int> resume;  // the position to come back to
    QStringList names;
    std::optional<Selection> result;
    std::optional<int> selected;
  } cases[] = {
      {"click kept", 2, 1, three, Selection::kept, 2},
      {"resume kept", std::nullopt, 1, three, Selection::kept, 1},
      {"stale click, resume kept", 7, 0, three, Selection::kept, 0},
      {"nothing valid", -1, 5, three, Selection::first, 0},
      {"nothing asked", std::nullopt, std::nullopt, three, Selection::first, 0},
      {"empty folder", std::nullopt, 1, {}, Selection::none, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELModeState s;
    s.originalFolderPath = QStringLiteral("/shoot");
    s.selectedImageIndex = c.made;
    EXPECT_EQ(FolderSession::install(s, "/shoot", c.names, c.resume), c.result);
    EXPECT_EQ(s.imageFiles.get(), c.names);
    EXPECT_EQ(s.selectedImageIndex.get(), c.selected);
  }
}

TEST(FolderSession, AListingOfAnotherFolderIsDroppedWhateverTheNormalForm) {
  // "É" composed in the state, decomposed in the listed path: the same folder.
  const QString composed = QStringLiteral("/shoot/\u00C9t\u00E9");
  const QString decomposed = QStringLiteral("/shoot/E\u0301te\u0301");
  QELModeState s;
  s.originalFolderPath = composed;
  EXPECT_EQ(FolderSession::install(s, decomposed, {"a.jpg"}), Selection::first);
  EXPECT_EQ(s.imageFiles.get(), QStringList{"a.jpg"});

  s.originalFolderPath = QStringLiteral("/elsewhere");
  EXPECT_EQ(FolderSession::install(s, composed, {"x.jpg", "y.jpg"}), std::nullopt);
  EXPECT_EQ(s.imageFiles.get(), QStringList{"a.jpg"});  // untouched

  s.originalFolderPath = std::nullopt;
  EXPECT_EQ(FolderSession::install(s, composed, {"x.jpg"}), std::nullopt);
}
