// The repertoire's stored lists: a category resource (a JSON array of
// names), the naming chips' lists ({"categories": [...]} and an array), and
// the toolbar's slots in the settings (dictionaries whose "position" is
// text). The first byte picks the reader; after the JSON, a NUL and a bundle
// name the chips then patch.
#include <QJsonDocument>
#include <QRegularExpression>

#include "FuzzSupport.h"
#include "platform/UserDefaults.h"
#include "repertoire/RepertoireCategories.h"
#include "repertoire/RepertoireNaming.h"
#include "repertoire/RepertoireStore.h"

namespace {

const QString kStamp = QStringLiteral("20260314");

// The patches keep their word: a chosen category leads the name and a second
// choice of it changes nothing; the date is there when asked for, and gone
// from every later component when not.
void patchName(const QString& name, const QStringList& categories, const QStringList& devices) {
  namespace N = RepertoireNaming;
  for (const QString& category : {categories.value(0), QString()}) {
    const QString once = N::patchCategory(name, category, categories);
    // A category holding the separator cannot lead a name as one component.
    if (!category.isEmpty() && !category.contains('_') && categories.contains(category)) {
      fuzz::check(once.split('_').first() == category, "the chosen category does not lead the name");
      fuzz::check(N::patchCategory(once, category, categories) == once, "choosing the category twice changed the name");
    }
    N::patchDeviceCategory(once, devices.value(0), categories, devices);
    N::patchDeviceCategory(once, QString(), categories, devices);
  }
  fuzz::check(N::patchDate(name, true, kStamp).contains(kStamp), "the date asked for is missing");
  const QStringList parts = N::patchDate(name, false, kStamp).split('_');
  // The whole component, as the patch sees one: "$" would take "20250101\n" for a date.
  static const QRegularExpression date(QRegularExpression::anchoredPattern(QStringLiteral("\\d{8}")));
  for (qsizetype i = 1; i < parts.size(); ++i) fuzz::check(!date.match(parts[i]).hasMatch(), "a dated component stayed");
  if (N::isCreationNameValid(name)) fuzz::check(N::passesCharacterRule(name), "a valid name breaks the character rule");
}

// Positions are plain decimal integers with an optional sign.
void checkPosition(const QString& text) {
  static const QRegularExpression plain(QStringLiteral("^[+-]?[0-9]+$"));
  const auto position = RepertoireStore::parsePosition(text);
  if (!plain.match(text).hasMatch()) return fuzz::check(!position, "a position read from text that is no integer");
  if (position) fuzz::check(QString::number(*position).toLongLong() == *position, "a position does not survive its text");
}

void toolbarSlots(const QByteArray& json, const QString& name) {
  RepertoireStore store;
  UserDefaults::standard().set(RepertoireStore::kToolbarItemsKey, QJsonDocument::fromJson(json).toVariant());
  for (const auto& entry : store.toolbarEntries()) checkPosition(entry.value(QStringLiteral("position")));
  const QList<RepertoireToolbarItem> items = store.toolbarItems();
  for (qsizetype i = 1; i < items.size(); ++i) fuzz::check(items[i - 1].position <= items[i].position, "slots out of order");

  const QString path = QStringLiteral("/home/user/") + name + QStringLiteral(".kelvra");
  const qint64 position = items.isEmpty() ? 1 : items.first().position;
  store.addToToolbar(path, name, position);
  const QList<RepertoireToolbarItem> after = store.toolbarItems();
  // Renumbered from 1 over every stored entry, the ones too damaged to show included.
  for (qsizetype i = 0; i < after.size(); ++i) {
    fuzz::check(after[i].position >= 1 && after[i].position <= store.toolbarItemCount(), "a slot outside the list after a pin");
    fuzz::check(i == 0 || after[i - 1].position < after[i].position, "two slots share a position after a pin");
  }
  fuzz::check(store.toolbarPosition(path).has_value(), "the pinned bundle has no slot");
  store.removeFromToolbar(path, path);
  fuzz::check(!store.toolbarPosition(path), "a removed bundle keeps a slot");
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  const QByteArray name = QByteArray("\0PORTRAIT_135_20250101_3", 25);
  return {
      char(0) + QByteArray(R"(["人像","风光","人像",""])") + name,
      char(1) + QByteArray(R"({"categories":["INFO","PORTRAIT","STREET"]})") + QByteArray("\0STREET_x_12345678", 18),
      char(2) + QByteArray(R"(["135","120","Polaroid Go","4x5"])") + QByteArray("\0135_20240102", 13),
      char(3) + QByteArray(R"([{"position":"2","filePath":"/a/B.kelvra","fileName":"B"},)"
                           R"({"position":"+01","filePath":"/a/C.kelvra","fileName":"C"},)"
                           R"({"position":"x","filePath":"/a/D.kelvra","fileName":"D"},{"position":1},7])") +
          QByteArray("\0NEW", 4),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  if (size < 1) return 0;
  const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const qsizetype nul = rest.indexOf('\0');
  const QByteArray json = nul < 0 ? rest : rest.left(nul);
  const QString name = nul < 0 ? QString() : QString::fromUtf8(rest.mid(nul + 1));
  const QStringList devices = RepertoireNaming::builtInDeviceCategories();
  switch (data[0] % 4) {
    case 0:
      if (const auto list = RepertoireCategories::decodeCategoryList(json)) {
        for (const QString& category : *list) RepertoireCategories::isSafeCategoryName(category);
        patchName(name, *list, devices);
      }
      break;
    case 1:
      if (const auto list = RepertoireNaming::categoriesFromJson(json)) patchName(name, *list, devices);
      break;
    case 2:
      if (const auto list = RepertoireNaming::deviceCategoriesFromJson(json))
        patchName(name, RepertoireNaming::builtInCategories(), *list);
      break;
    default:
      toolbarSlots(json, name);
      break;
  }
  return 0;
}
