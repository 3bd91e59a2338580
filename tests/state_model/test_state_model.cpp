// A model-based random test of the stores we keep: sequences of our steps,
// another program's and faults, on a tmpfs and on an exFAT card through FUSE,
// with every label, favourite and setting checked against what the person
// set after each step. RapidCheck draws the sequences and shrinks a failing
// one to its shortest; each shrunk failure is kept below as a regression row.
//
// The test command runs a small fixed budget; scripts/soak.sh runs it for as
// long as asked with fresh seeds (QEL_STATE_MODEL_SEQUENCES, _STEPS, _SEED).
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <QString>
#include <algorithm>
#include <optional>
#include <sstream>

#include "AllowBlocking.h"
#include "StateWorld.h"
#include "TestSupport.h"

using StateModel::Step;
using StateModel::World;

namespace {

int setting(const char* name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  return ok && value > 0 ? value : fallback;
}

// Runs `steps` on a new world; what the first failing step found.
QStringList runSteps(World::Kind kind, const std::vector<Step>& steps, bool* skipped = nullptr) {
  World world(kind);
  if (!world.ok()) {
    if (skipped) *skipped = true;
    return {};
  }
  for (const Step& step : steps) {
    const QStringList found = world.run(step);
    if (!found.isEmpty()) return found;
  }
  return {};
}

// A step of a kind drawn by weight, with its two numbers; shrinking leads
// towards the first kinds and small numbers. Most steps pick among the first
// three pictures, so that they meet: a favourite another program moves, a
// file trashed whose place is then taken.
rc::Gen<Step> stepGen(const std::vector<std::pair<QString, int>>& kinds) {
  int total = 0;
  for (const auto& kind : kinds) total += kind.second;
  return rc::gen::map(rc::gen::tuple(rc::gen::inRange(0, total), rc::gen::inRange(0, 16), rc::gen::inRange(0, 8)),
                      [kinds](const std::tuple<int, int, int>& drawn) {
                        int pick = std::get<0>(drawn);
                        const int drawnA = std::get<1>(drawn);
                        const int a = drawnA < 11 ? drawnA % 3 : drawnA - 8;
                        for (const auto& [kind, weight] : kinds) {
                          if (pick < weight) return Step{kind, a, std::get<2>(drawn)};
                          pick -= weight;
                        }
                        return Step{kinds.back().first, a, std::get<2>(drawn)};
                      });
}

// A failing sequence and what it found. RapidCheck runs the shrunk sequence
// once more for its report, and a failure that hangs on timing may pass
// then: its report would say "no exceptions thrown". So the findings are kept
// as they happen and printed whatever the last run said.
struct Finding {
  std::vector<Step> steps;
  QStringList found;
  std::string text() const {
    QStringList kinds;
    for (const Step& step : steps) kinds << step.text();
    return "  " + kinds.join(QStringLiteral("; ")).toStdString() + "\n  " +
           found.join(QStringLiteral("\n  ")).toStdString();
  }
};

// The test command's run of a volume: a fixed seed, so that a run is
// repeatable, and how many sequences of how many steps. QEL_STATE_MODEL_SEED,
// _SEQUENCES and _STEPS change them (scripts/soak.sh gives fresh seeds);
// QEL_STATE_MODEL_VOLUMES (say "card,ext4") runs only those named.
struct Budget {
  World::Kind kind;
  int seed;
  int sequences;
  int steps;
};
constexpr Budget kBudgets[] = {
    {World::Kind::tmpfs, 5, 5, 40}, {World::Kind::card, 26, 5, 40}, {World::Kind::ext4, 1, 3, 40}};

const char* nameOf(World::Kind kind) {
  return kind == World::Kind::card ? "card" : kind == World::Kind::ext4 ? "ext4" : "tmpfs";
}

// What the fixed seed must make happen, or the faults of that step go
// unseen: every kind of step that did something, label removals included,
// on some volume; the card's own, on the card (a new kind joins here; a seed
// that no longer makes one is replaced by one that does). Rare meetings of
// steps (an undo refused, a favourite's move refused) are regression rows.
const QStringList kEveryKind = {"label added", "label removed", "trash", "undo", "group", "clean", "split", "rotate",
                                "fdel", "fundo", "orename", "otrash", "orestore", "oreplace", "oreuse",
                                "ofreuse same name", "samename", "twin", "otrashgone", "fav", "unfav", "favfind",
                                "osql", "odbrm", "set", "okey", "index", "bind", "full", "space", "kill", "remount",
                                "rrotate", "rset"};
const QStringList kCardKinds = {"label added", "label removed", "label added refused", "pull", "back", "grouppull",
                                "oside", "label with the card out", "remount", "rlabel"};

// Runs the volume's sequences; what its steps did ("card: label removed"),
// or nothing when the machine refuses the volume.
std::optional<QStringList> checkSequences(const Budget& budget) {
  const World::Kind kind = budget.kind;
  std::vector<std::pair<QString, int>> kinds;
  {
    World probe(kind);
    if (!probe.ok()) {
      std::cout << "[  SKIPPED ] " << nameOf(kind) << ": " << probe.why().toStdString() << std::endl;
      return std::nullopt;
    }
    kinds = probe.stepKinds();
  }
  rc::detail::TestParams params;
  params.maxSuccess = setting("QEL_STATE_MODEL_SEQUENCES", budget.sequences);
  params.maxSize = setting("QEL_STATE_MODEL_STEPS", budget.steps);
  params.seed = quint64(setting("QEL_STATE_MODEL_SEED", budget.seed));
  std::cout << "state model seed " << params.seed << " on " << nameOf(kind) << std::endl;
  rc::detail::TestMetadata metadata;
  metadata.id = metadata.description = nameOf(kind);
  const QMap<QString, int> before = World::happened();
  std::optional<Finding> first, last;
  int lastRun = 0, runs = 0;
  const auto result = rc::detail::checkProperty(
      rc::detail::toProperty([&] {
        // Sequences of up to the steps asked, whatever RapidCheck's size for them.
        const auto steps = *rc::gen::resize(
            params.maxSize, rc::gen::container<std::vector<Step>>(rc::gen::resize(100, stepGen(kinds))));
        const QStringList found = runSteps(kind, steps);
        ++runs;
        if (!found.isEmpty()) {
          last = Finding{steps, found};
          lastRun = runs;
          if (!first) first = last;
        }
        RC_ASSERT(found.join('\n').toStdString() == std::string());
      }),
      metadata, params);
  if (!result.template is<rc::detail::SuccessResult>()) {
    std::ostringstream text;
    rc::detail::printResultMessage(result, text);
    if (first) text << "\nfirst failing sequence found:\n" << first->text();
    if (last && lastRun != runs)
      text << "\nshortest failing sequence (it passed when run again for the report: it hangs on timing):\n"
           << last->text();
    ADD_FAILURE() << nameOf(kind) << ": " << text.str()
                  << "\n(keep the shrunk steps as a row of StateModelRegressions)";
  }
  QStringList done;
  for (auto it = World::happened().cbegin(); it != World::happened().cend(); ++it)
    if (it.value() > before.value(it.key()))
      done << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value() - before.value(it.key()));
  std::cout << "state model steps done: " << done.join(", ").toStdString() << std::endl;
  return done;
}

// Shrunk failures the random runs found, kept: the volume, the steps, and
// what was wrong before the fix.
struct Regression {
  World::Kind kind;
  const char* steps;
  const char* fault;
};

const Regression kRegressions[] = {
    {World::Kind::tmpfs, "fav 0 1; osql 0 0; fav 1 1; kill 0 0",
     "favourites told saved were written into a log another program's sqlite3 had deleted"},
    {World::Kind::tmpfs, "set 0 1; okey 0 1; set 1 2; set 2 3", "another program's key lost at our second save"},
    {World::Kind::card, "label 2 0; label 0 1; grouppull 0 0; back 0 0; label 2 0; label 0 1; group 0 0; clean 0 0",
     "a label written ahead by a grouping stopped by a pulled card came back after the person removed it"},
    {World::Kind::card, "label 0 0; trash 0 0; orestore 0 0; rotate 0 0",
     "a label found back after another tool's restore was lost at the file's first change"},
    {World::Kind::tmpfs, "label 1 1; trash 1 0; orestore 0 0; undo 0 0",
     "an undo of a file another tool had put back was told as a failure"},
    {World::Kind::tmpfs, "fav 0 0; fav 1 4; odbrm 0 0; osql 0 0",
     "the favourites of a database another program removed were still drawn"},
    {World::Kind::card, "group 0 0; full 0 0; oreplace 0 0; label 0 0; clean 0 0",
     "(the model) a clean-up on a full card told the labels it left under the old names"},
    {World::Kind::tmpfs, "group 2 2; fav 0 6; clean 7 3", "a favourite set after a grouping was lost at its clean-up"},
    {World::Kind::card, "trash 0 0; label 0 0; full 0 0; grouppull 0 3",
     "(the model) a grouping on a full card (the card never pulled) told the labels it left behind"},
    {World::Kind::card, "index 0 0; trash 0 0; index 0 0",
     "a second analysis run within the card's two seconds was read back as the first (their times tied)"},
    {World::Kind::card, "index 0 0; grouppull 0 0; back 0 0",
     "an index's entries left under the old names by a grouping stopped by a pulled card, without a word"},
    {World::Kind::tmpfs, "index 4 0; fdel 0 0", "(the model) the analysis' own _index folder taken for a folder of pictures"},
    {World::Kind::card, "label 0 0; full 0 0; grouppull 0 0; back 0 0",
     "(the model) what a grouping stopped by the pull told of labels left behind, looked at once the card is back"},
    {World::Kind::card, "fav 0 0; grouppull 0 0; unfav 0 0; back 0 0",
     "(the model) a favourite removed by its old path while the card that moved it was out"},
    {World::Kind::tmpfs, "full 0 0; label 3 0; space 0 0; fdel 0 0; trash 7 0; undo 0 0",
     "(the model) a label held in memory on a full disk that a later write of the file put there"},
    {World::Kind::card, "label 5 0; oreplace 0 0; trash 4 0; fdel 0 0; orestore 3 0",
     "a file we trashed, put back alone by another tool after we trashed its folder, came back without its label"},
    {World::Kind::card, "index 0 0; full 0 0; oreplace 0 0; group 0 0",
     "(the model) another program's picture written on a full card, which it cannot be, taken for a picture"},
    {World::Kind::card, "group 0 0; clean 0 0; remount 0 0; label 0 0; twin 0 0; remount 0 0",
     "(the model) two files of the same bytes told apart by inode numbers a remount had handed out anew"},
    {World::Kind::tmpfs, "fav 4 0; full 0 0; group 4 0; favfind 0 0",
     "(the model) a favourite found moved by another program, its move refused on a full disk and told"},
    // Meetings of steps the random runs seldom make, each with the fault it shows.
    {World::Kind::tmpfs, "trash 0 0; orestore 0 0; orename 0 0; undo 0 0",
     "an undo whose file another tool took back and renamed, told as done"},
    {World::Kind::card, "label 0 0; label 0 0", "a card's last label removed, its sidecar left as it was"},
    {World::Kind::card, "label 0 1; full 0 0; label 0 0; space 0 0; group 0 0",
     "a label refused and held in memory, the picture's other labels lost when it moved"},
    {World::Kind::tmpfs, "fav 0 0; full 0 0; group 0 0",
     "a favourite left behind by a move a full disk refused, without a word"},
    {World::Kind::card, "label 0 1; full 0 0; group 0 0; label 0 0; clean 0 0",
     "(the model) labels unknown after a move told they could not follow, taken as known at a refused label"},
    {World::Kind::ext4, "twin 1 0; label 1 0; oreplace 1 0; remount 0 0",
     "(the model) a picture gone taken for its twin after a remount, which keeps the twin's place"},
    {World::Kind::card, "index 6 4; odbrm 4 4; full 6 7; label 0 4; clean 6 7; group 6 4",
     "(the model, on a busy machine) the index's refusal to follow a grouping on a full disk read before it was told"},
    {World::Kind::tmpfs, "index 0 0; full 0 0; trash 0 0; group 0 6",
     "(the model, on a busy machine) the index's refusal to follow a grouping on a full disk read before it was told"},
    {World::Kind::card, "rlabel 0 0; group 0 0; full 0 0; clean 0 0",
     "(the model) another program's label of its file, which a clean-up on a full card told it left behind"},
    {World::Kind::card, "label 0 0; split 0 0; trash 0 0; ofreuse 0 0; orestore 0 0",
     "(the model) a trashed picture's label in a card folder's sidecar, which another program deleted with it"},
    {World::Kind::tmpfs, "split 0 0; split 0 0; index 0 0; trash 0 0; ofreuse 0 0; orestore 0 0",
     "(the model) a trashed picture's index entry in a folder another program deleted with its index"},
    {World::Kind::tmpfs, "trash 0 0; trash 0 0; index 2 0; ofreuse 0 0; samename 0 0",
     "(the model) a trashed picture's index entry, kept by an index outside a folder another program deleted"},
    {World::Kind::card, "rrotate 4 7",
     "another program's save into the file, of the same size within the card's second, turned over and told done"},
    {World::Kind::ext4, "trash 7 0; orestore 0 0; rotate 1 0; undo 0 0",
     "a file another tool put back, turned by us since, then undone: told as not found in the Trash"},
};

}  // namespace

TEST(StateModel, RandomSequences) {
  QStringList done;
  bool card = false, any = false;
  const QStringList only = qEnvironmentVariable("QEL_STATE_MODEL_VOLUMES").split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (const Budget& budget : kBudgets) {
    if (!only.isEmpty() && !only.contains(QString::fromLatin1(nameOf(budget.kind)))) continue;
    if (const auto volume = checkSequences(budget)) {
      done += *volume;
      any = true;
      card = card || budget.kind == World::Kind::card;
    }
  }
  if (!any) GTEST_SKIP() << "no volume of the model can be mounted here";
  const bool fixed = only.isEmpty() && !qEnvironmentVariableIsSet("QEL_STATE_MODEL_SEED") &&
                     !qEnvironmentVariableIsSet("QEL_STATE_MODEL_SEQUENCES") &&
                     !qEnvironmentVariableIsSet("QEL_STATE_MODEL_STEPS");
  if (!fixed) return;
  const auto made = [&](const QString& what, const QString& volume) {
    return std::any_of(done.cbegin(), done.cend(), [&](const QString& d) {
      return (volume.isEmpty() || d.startsWith(volume + QStringLiteral(": "))) &&
             d.section(QStringLiteral(": "), 1).startsWith(what);
    });
  };
  QStringList missing;
  for (const QString& what : kEveryKind)
    if (!made(what, {})) missing << what;
  for (const QString& what : card ? kCardKinds : QStringList())
    if (!made(what, QStringLiteral("card"))) missing << QStringLiteral("card: ") + what;
  EXPECT_TRUE(missing.isEmpty()) << "the fixed seeds made no " << missing.join(", ").toStdString()
                                 << ": the faults of those steps go unseen (pick seeds that do)";
}

TEST(StateModel, Regressions) {
  for (const Regression& row : kRegressions) {
    bool skipped = false;
    const QStringList found = runSteps(row.kind, StateModel::parseSteps(QString::fromUtf8(row.steps)), &skipped);
    if (skipped) continue;
    EXPECT_TRUE(found.isEmpty()) << row.fault << "\n  " << row.steps << "\n" << found.join('\n').toStdString();
  }
}
