#include "StateRows.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <utility>

#include "TestSupport.h"
#include "platform/AtomicWrite.h"
#include "platform/UserDefaults.h"
#include "platform/WriteBack.h"

namespace StateModel {

// A refusal must say why.
void toldOrFound(bool done, const QString& why, const QString& what, Findings& found) {
  if (!done && why.trimmed().isEmpty()) found << what + QStringLiteral(" refused without a word");
}
// With room on every disk and the card in, a write of ours that nothing else
// stands in the way of is done: no fault outlives its cause.
void doneWithRoom(World& w, bool done, const QString& why, const QString& what, Findings& found) {
  if (!done && !w.full() && !w.pulled()) found << what + QStringLiteral(" refused with room: ") + why;
}

SaveBetween::SaveBetween(const QString& path, std::function<bool()> save) {
  WriteBack::setBeforeWriteHook([this, path, save = std::move(save)](const QString& at) {
    // The path is compared first, so a write elsewhere does not use up the single try. The flag is
    // raised before the save runs, so a save that fails is not tried again at the next write.
    if (at != path || m_tried.exchange(true)) return;
    m_saved = save();
  });
}

// The hook holds `this`, so it must be gone before the members are. No earlier hook is put back,
// so two of these must not overlap.
SaveBetween::~SaveBetween() { WriteBack::setBeforeWriteHook(nullptr); }

bool otherSave(const QString& path, const QByteArray& bytes, bool inPlace) {
  const QByteArray p = QFile::encodeName(path);
  if (inPlace) {
    // Only where the whole save fits: a file cut short is no program's save.
    const int fd = ::open(p.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Reserving the space comes before the first byte is overwritten: a full disk refuses here and
    // the old content stays whole. A file system without fallocate goes straight on to the write.
    bool ok = ::fallocate(fd, 0, 0, bytes.size()) == 0 || errno == EOPNOTSUPP;
    // The cut comes last and drops the old tail: 700 bytes over a file of 900 would otherwise
    // leave 200 old ones behind.
    ok = ok && ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size() &&
         ::ftruncate(fd, bytes.size()) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }
  // Written in the target's own folder, since a rename replaces a file in one step only within one
  // file system.
  const QString aside = QFileInfo(path).absolutePath() + QStringLiteral("/.other-save");
  const QByteArray a = QFile::encodeName(aside);
  const int fd = ::open(a.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
  // The call stands before `&& ok`, so the sync and the close run even after a short write and the
  // descriptor is not leaked.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(a.constData(), p.constData()) == 0) return true;
  ::unlink(a.constData());
  return false;
}

namespace {

// MARK: settings

// Our keys as last saved (and those changed since, which a kill loses), and
// the keys another program wrote into the file.
class SettingsRow : public StoreRow {
 public:
  std::vector<std::pair<QString, int>> steps() const override { return {{"set", 3}, {"okey", 2}, {"rset", 2}}; }

  void run(World& w, const Step& step, Findings& found) override {
    if (step.kind == QLatin1String("okey")) return otherKey(w, step);
    const QString key = QStringLiteral("Model_%1").arg(step.a % 4);
    const qlonglong value = step.b;
    w.defaults().set(key, value);
    QString why;
    // `rset`: another program adds its key between our read of the file and our write.
    const QString theirKey = QStringLiteral("Other_%1").arg(step.a % 3), theirValue = QStringLiteral("r%1").arg(step.b);
    // The lambda below holds `theirKey` and `theirValue` by reference, so this is declared after
    // them and destroyed before them.
    std::optional<SaveBetween> between;
    if (step.kind == QLatin1String("rset"))
      between.emplace(w.settingsPath(), [&] {
        QVariantMap map = UserDefaults::fromPlistData(TestSupport::readBytes(w.settingsPath())).toMap();
        map.insert(theirKey, theirValue);
        // An odd `b` saves in place, an even one by rename: 3 writes `r3` into the existing file,
        // 4 renames a new one over it. On a full disk it is always the rename.
        return otherSave(w.settingsPath(), UserDefaults::toXmlPlist(map), step.b % 2 && !w.full());
      });
    // The settings' writer saves; the test waits for it, as only the shell's quit does.
    const bool saved = AllowBlocking::call([&] { return w.defaults().flush(&why); });
    // Asked whether or not our own flush worked: once their key is on disk, it has to stay there.
    if (between && between->saved()) {
      m_theirs.insert(theirKey, theirValue);
      w.did(QStringLiteral("rset"));
    }
    between.reset();
    // Put in before the result is looked at, so a good flush settles this key and those refused
    // earlier. If Model_1=5 was refused and Model_2=7 is then saved, both become saved.
    m_pending.insert(key, value);
    if (saved) {
      for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) m_saved.insert(it.key(), it.value());
      m_pending.clear();
    } else if (why.isEmpty() && !m_toldFailing) {
      found << QStringLiteral("settings not saved without a word");
    }
    doneWithRoom(w, saved, why, QStringLiteral("settings save"), found);
    // Only the first of a run of failed saves has to give a reason; a success or a restart asks
    // for one again.
    m_toldFailing = !saved;
    w.did(saved ? QStringLiteral("set") : QStringLiteral("set refused"));
  }

  void check(World& w, Findings& found) override {
    const QVariantMap file = UserDefaults::fromPlistData(TestSupport::readBytes(w.settingsPath())).toMap();
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
      if (file.value(it.key()).toLongLong() != it.value().toLongLong() && !m_pending.contains(it.key()))
        found << QStringLiteral("setting %1 saved as %2, the file says %3")
                     .arg(it.key())
                     .arg(it.value().toLongLong())
                     .arg(file.value(it.key()).toString());
    for (auto it = m_theirs.cbegin(); it != m_theirs.cend(); ++it)
      if (file.value(it.key()).toString() != it.value())
        found << QStringLiteral("another program's %1=%2 is %3 in the file")
                     .arg(it.key(), it.value(), file.value(it.key()).toString());
    // Pending values go over saved ones, because the store in memory must answer with the newest
    // value even when the disk refused it.
    QVariantMap ours = m_saved;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) ours.insert(it.key(), it.value());
    for (auto it = ours.cbegin(); it != ours.cend(); ++it)
      if (w.defaults().object(it.key()).toLongLong() != it.value().toLongLong())
        found << QStringLiteral("setting %1 reads %2, the person set %3")
                     .arg(it.key(), w.defaults().object(it.key()).toString(), it.value().toString());
  }

  void restarted(World& w) override {
    // What was not saved went with the process (or made it to the file before).
    const QVariantMap file = UserDefaults::fromPlistData(TestSupport::readBytes(w.settingsPath())).toMap();
    // `contains` matters for a pending 0: a missing key also reads as 0 and would pass for saved.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
      if (file.value(it.key()).toLongLong() == it.value().toLongLong() && file.contains(it.key()))
        m_saved.insert(it.key(), it.value());
    m_pending.clear();
    m_toldFailing = false;
  }

 private:
  // Another program (a script) adds its key to the file as it stands.
  void otherKey(World& w, const Step& step) {
    QVariantMap map = UserDefaults::fromPlistData(TestSupport::readBytes(w.settingsPath())).toMap();
    const QString key = QStringLiteral("Other_%1").arg(step.a % 3);
    const QString value = QStringLiteral("v%1").arg(step.b);
    map.insert(key, value);
    const QByteArray bytes = UserDefaults::toXmlPlist(map);
    // A refusal here is the other program's, so it is no finding and the model stays as it was.
    if (!AllowBlocking::call([&] { return AtomicWrite::write(w.settingsPath(), bytes); })) return;
    m_theirs.insert(key, value);
    w.did(QStringLiteral("okey"));
  }

  // A key can be here with its older value while a newer one is pending; if a kill loses the
  // newer, this is what the file is held to.
  QVariantMap m_saved;
  QVariantMap m_pending;
  QMap<QString, QString> m_theirs;
  bool m_toldFailing = false;
};

// MARK: faults

class FaultsRow : public StoreRow {
 public:
  std::vector<std::pair<QString, int>> steps() const override {
    return {{"full", 3}, {"space", 3}, {"pull", 2}, {"back", 3}, {"kill", 2}, {"remount", 2}};
  }
  void run(World& w, const Step& step, Findings&) override {
    // A pull without a card falls through to the last condition and returns, as does a remount
    // that is refused or comes while the card is out, so neither is counted as having happened.
    if (step.kind == QLatin1String("full")) w.fill();
    else if (step.kind == QLatin1String("space")) w.freeSpace();
    else if (step.kind == QLatin1String("pull") && w.isCard()) w.pull();
    else if (step.kind == QLatin1String("back")) w.putBack();
    else if (step.kind == QLatin1String("kill")) w.killAndRestart();
    else if (step.kind != QLatin1String("remount") || w.pulled() || !w.remount()) return;
    w.did(step.kind);
  }
  void check(World&, Findings&) override {}
};

}  // namespace

std::vector<std::unique_ptr<StoreRow>> makeRows() {
  // A step goes to the first row that lists its kind, so a kind's name must not appear in two
  // rows.
  std::vector<std::unique_ptr<StoreRow>> rows;
  rows.push_back(makePicturesRow());
  rows.push_back(makeFavouritesRow());
  rows.push_back(std::make_unique<SettingsRow>());
  rows.push_back(makeVisionIndexRow());
  rows.push_back(makeRollBindingRow());
  rows.push_back(std::make_unique<FaultsRow>());
  return rows;
}

}  // namespace StateModel
