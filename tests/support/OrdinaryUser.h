#pragma once
#include <sys/types.h>

#include <QString>
#include <functional>

namespace TestSupport {

// Tests of what the system refuses an ordinary user. Root passes every
// permission bit, so a test run as root (CI) runs its body again in a child
// program that has dropped to an unprivileged user (nobody) before it
// started: the child's result is the test's, its output shown on failure. A
// child that cannot be made (no such user, the program out of its reach)
// skips the test, saying why.
//
// `prepare` runs first, here, as the test's own user: what it makes in
// `folder` is root's when the test runs as root; the child may read and enter
// `folder` but not write there. `body` runs as the ordinary user, with the
// same `folder`. Run as an ordinary user already, both run here, and the
// files are the user's own (`othersFiles()` tells).
//
// The child runs the test function from its start: anything made before this
// call is made again there, as the ordinary user; only `prepare` is not.
void runAsOrdinaryUser(const std::function<void(const QString& folder)>& prepare,
                       const std::function<void(const QString& folder)>& body);
void runAsOrdinaryUser(const std::function<void()>& body);

// Inside `body`: `prepare`'s files belong to another user (root).
bool othersFiles();

// The user the child becomes (nobody's uid and gid, or 65534 without that
// entry); for `prepare` to hand a path over with chown.
uid_t ordinaryUid();
gid_t ordinaryGid();

}  // namespace TestSupport
