#pragma once
// The folder a test or fuzzing program makes for itself under the temporary
// folder names the program in a file, so that one killed before it could
// remove its folder leaves nothing for long: the next program of its kind
// removes the folders whose program is gone.
#include <QString>

namespace TestSupport {

// Writes this process's id into `root`.
void markSandboxOwner(const QString& root);
// Removes the folders in `base` named by `pattern` ("qel-test-*") whose
// program is gone: a volume the program left mounted there is let go first
// (never crossed into), and a folder that cannot go whole keeps its owner's
// mark for the next sweep. Those that name no owner are left alone.
void removeSandboxesOfGonePrograms(const QString& base, const QString& pattern);
// Removes the tree at `path` by its bytes (tests make names that are not
// valid UTF-8 on purpose, which the decoded text cannot reach).
void removeTree(const QString& path);

}  // namespace TestSupport
