#!/usr/bin/perl
# The typed half of check-layers.sh: what a spelling cannot show, read from
# clang's AST (clang-query) with each file's own compile command.
#  - outside platform/, no call of QThreadPool::start/tryStart/globalInstance,
#    QThread::create, std::async, pthread_create or QtConcurrent, and no
#    std::thread, std::jthread, QThread, QThreadPool or QRunnable made,
#    whatever the spelling (a using-directive, an alias, a pointer named
#    anything);
#  - no body a view writes (a lambda, a function or an override) runs on a
#    worker, wherever the engine keeps it on the way. A body is followed
#    through every place that holds a callable (a std::function, a lambda, a
#    function pointer): a parameter, a member (of any struct: a request's
#    body counts as much as a setter's), a variable (an init-capture too), and
#    what a function hands out by reference (a static slot: stored through it
#    is stored where it points, and the other way round).
#    A callable's value flows where it is passed, assigned, initialised or
#    put into a constructor's member list, as itself (moved, copied or made a
#    std::function; what a call makes of it is another callable); it carries
#    work when it reaches Background's work parameters, or is called where
#    the code runs on a worker: inside a lambda or function whose body
#    carries work, or inside a function called from such code. A callable
#    called inside a lambda handed back to the GUI thread (Dispatch,
#    Background::onMain, a `done`) is an answer, not work. Functions are told
#    apart by their class or namespace, name and number of parameters, and
#    parameters by their function and their own name (the AST's output
#    carries no qualified names): a clash can only flag too much. A view is
#    flagged for a body it writes, not for passing on a callable it was
#    given (a test's stand-in). A body in a braced initialiser of a struct
#    ({path, body}, {.make = body}) may go to any of its callable members.
#    An override runs wherever the virtual it overrides is called (a virtual
#    of Background's own classes runs on a worker), and a body connected
#    directly to a signal (Qt::DirectConnection, or with no receiver) runs
#    wherever the signal is emitted. Not followed: a callable a function
#    returns by value, a pointer to a member.
#  - views touch no file (the lists below), also not through an engine or
#    platform function that reads the disk where it is called (listed below):
#    they ask the engine, which reads the disk on its workers;
#  - views neither sleep, wait for work nor run a nested event loop (a
#    dialog's exec but in the homes of the modal questions and the folder
#    picker).
# Each unity batch is parsed once, with its target's flags and the engine's
# precompiled header (made once per set of flags); only the batches holding
# files the text check cannot settle are read: the views and files that name
# work or threads. What a batch's reading found is kept in the build folder
# (layers-cache/) under the digest of all it depends on, so a batch none of
# whose files changed is not read again.
# Arguments: the src folder, the build folder (compile_commands.json).
# Prints one line per finding; exits 1 when there is one, 2 when it cannot run.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use CheckLayers qw(isView slurp codeOf);
use Cwd qw(realpath);
use Digest::SHA;
use File::Temp qw(tempdir);
use JSON::PP;
use Text::ParseWords qw(shellwords);

my ($srcArg, $buildArg) = @ARGV;
my $src = realpath($srcArg) or die "no folder $srcArg\n";
my $db = "$buildArg/compile_commands.json";
open(my $dbh, '<', $db) or do { print "layers: no $db (configure with CMAKE_EXPORT_COMPILE_COMMANDS)\n"; exit 2 };
my $entries = decode_json(do { local $/; <$dbh> });
close $dbh;
my $clangQuery = $ENV{QEL_CLANG_QUERY} // 'clang-query';
if (system("command -v $clangQuery >/dev/null 2>&1") != 0) {
  print "layers: $clangQuery is missing (scripts/setup.sh installs clang-tools)\n";
  exit 2;
}
# The precompiled headers are made by the clang beside clang-query (one of
# another version could not be read); without one, none are made.
my ($clang) = grep { -x } map { realpath($_) // () } $clangQuery =~ m{/} ? $clangQuery : map { "$_/$clangQuery" } split /:/, $ENV{PATH};
$clang = $clang ? $clang =~ s{[^/]*$}{clang++}r : '';
$clang = '' unless -x $clang;

# Each source of ours with the command that compiles it: its own, or its
# unity batch's with the batch swapped for the file.
my (%command, %members);
for my $e (@$entries) {
  my @args = $e->{arguments} ? @{ $e->{arguments} } : shellwords($e->{command});
  my $file = $e->{file};
  $file = "$e->{directory}/$file" unless $file =~ m{^/};
  my @members = ($file);
  if ($file =~ m{/Unity/unity_\w+\.cxx$}) {
    @members = slurp($file) =~ /^#include\s+"([^"]+)"/mg;
    $members{$file} = [@members];
  }
  for my $m (@members) {
    my $real = realpath($m) // next;
    next unless index($real, "$src/") == 0;
    $command{$real} //= [$e->{directory}, $file, @args];
  }
}

my $threadWords = qr/\b(?:Background|WorkerPools|OwnedPool|QThread\w*|QRunnable|QtConcurrent\w*|j?thread|async|pthread_create)\b/;
my @files;
for my $real (sort keys %command) {
  my $rel = substr($real, length($src) + 1);
  next if $rel =~ m{^platform/};
  push @files, $real if isView($rel) || slurp($real) =~ $threadWords;
}

# What clang parses: each of those files' units, once (a unity batch holds
# several: its shared headers are read once for all of them, and it sees what
# the compiler sees). The GCC-only flags and the build's precompiled header
# are left out: clang gets one of its own, of the build's precompiled header
# source (else src/pch.h), made once per set of flags.
my $tmp = tempdir('qel-layers-XXXXXX', TMPDIR => 1, CLEANUP => 1);
my (%unitSeen, @units, %unitArgs, %unitDir, %group);
for my $real (@files) {
  my ($dir, $unit, $compiler, @args) = @{ $command{$real} };
  next if $unitSeen{$unit}++;
  push @units, $unit;
  my ($pchSource, @keep);
  while (@args) {
    my $a = shift @args;
    if ($a eq '-o' || $a eq '-MF' || $a eq '-MT' || $a eq '-MQ') { shift @args; next; }
    if ($a eq '-include' && @args && $args[0] =~ /cmake_pch\.hxx$/) {
      ($pchSource) = slurp(shift @args) =~ /#include\s+"([^"]+)"/;
      next;
    }
    next if $a eq '-c' || $a eq $unit || $a =~ /^-(?:Winvalid-pch|fpch-|MD$|MMD$|fdiagnostics-color)/;
    push @keep, $a;
  }
  push @keep, qw(-w -Wno-unknown-warning-option -ferror-limit=0);
  $pchSource //= -e "$src/pch.h" ? "$src/pch.h" : undef;
  my $flags = join("\0", $dir, $pchSource // '', @keep);
  $group{$flags} //= { dir => $dir, source => $pchSource, args => [@keep], pch => "$tmp/" . scalar(keys %group) . '.pch' };
  $unitArgs{$unit} = [$group{$flags}, @keep];
  $unitDir{$unit} = $dir;
}

# In parallel, one process a job, as many as there are cores; gives each
# job's exit status.
my $jobs = $ENV{QEL_LAYERS_JOBS} || (`nproc 2>/dev/null` + 0) || 2;
sub inParallel {  # inParallel(LIST OF [folder, out, err, command...])
  my (%running, @exits);
  my $reap = sub {
    my $done = wait;
    return if $done < 0;
    $exits[ delete $running{$done} ] = $?;
  };
  for my $n (0 .. $#_) {
    $reap->() while keys %running >= $jobs;
    my ($dir, $out, $err, @cmd) = @{ $_[$n] };
    my $pid = fork // die "fork: $!\n";
    if ($pid == 0) {
      chdir $dir;
      open(STDOUT, '>', $out) or die;
      open(STDERR, '>', $err) or die;
      exec(@cmd) or die;
    }
    $running{$pid} = $n;
  }
  $reap->() while keys %running;
  return @exits;
}

# A value that is X itself: X, or X moved, copied or converted to a callable
# (three such steps deep), never what a call makes of it.
sub valueOf {
  my ($x) = @_;
  for (1 .. 3) {
    $x = "ignoringImplicit(anyOf($x, callExpr(callee(functionDecl(hasAnyName(\"::std::move\", \"::std::forward\"))), hasArgument(0, ignoringImplicit($x))), "
       . "cxxConstructExpr(hasType(hasUnqualifiedDesugaredType(R)), hasArgument(0, ignoringImplicit($x))), cxxFunctionalCastExpr(hasSourceExpression(ignoringImplicit($x)))))";
  }
  return $x;
}
# A body itself, or a captureless lambda made a function pointer (as an
# argument, or with a unary +).
my $bodyItself = 'anyOf(lambdaExpr(equalsBoundNode("L")), declRefExpr(equalsBoundNode("bref")), unaryOperator(hasOperatorName("&"), hasUnaryOperand(declRefExpr(equalsBoundNode("bref")))))';
my $converted = "cxxMemberCallExpr(callee(cxxConversionDecl()), on(ignoringImplicit($bodyItself)))";
my $body = 'ignoringImplicit(anyOf(' . valueOf($bodyItself) . ", $converted, unaryOperator(hasOperatorName(\"+\"), hasUnaryOperand(ignoringImplicit($converted)))))";
my $held = valueOf('Slot');
my $same = valueOf('SameSlot');
my $viewFiles = '/src/(browse|ui)/|/views/|/src/app/[^/]+$|/src/main[.]cpp$';
# What touches the file system, refused in views: they ask the engine, whose
# workers read the disk. Opening, reading, writing and listing count, and so
# does asking about a file on disk (whether it exists, its size, times, kind,
# permissions, real path): each can hold the GUI thread on a slow, busy or
# gone disk (a card, a network folder). What is made from the strings alone
# does not (QFileInfo::fileName, QDir::filePath), nor a picture read from the
# program's own resources (":/…").
my %touching = (
  QDir => [qw(entryList entryInfoList exists mkdir mkpath rmdir rmpath remove rename removeRecursively count isEmpty
              isReadable canonicalPath cd cdUp refresh operator[] drives setCurrent)],
  QFileInfo => [qw(exists isFile isDir isSymLink isSymbolicLink isShortcut isAlias isJunction isReadable isWritable
                   isExecutable isHidden isBundle size lastModified lastRead birthTime metadataChangeTime fileTime
                   permission permissions owner ownerId group groupId canonicalFilePath canonicalPath symLinkTarget
                   readSymLink junctionTarget refresh stat)],
  QFileSystemWatcher => [qw(addPath addPaths)],
  QMimeDatabase => [qw(mimeTypeForFile)],
  'std::basic_ifstream' => [qw(open)],
  'std::basic_ofstream' => [qw(open)],
  'std::basic_fstream' => [qw(open)],
  'std::basic_filebuf' => [qw(open)],
  'std::filesystem::directory_entry' => [qw(exists is_directory is_regular_file is_symlink is_other is_fifo is_socket
                                            is_block_file is_character_file file_size hard_link_count last_write_time
                                            status symlink_status refresh assign replace_filename)],
);
# Members that take a file name first, and read, load or list what it names:
# refused but for a resource (the path's text decides).
my %pathTaking = (
  QImage => [qw(load save)],
  QPixmap => [qw(load save)],
  QImageReader => [qw(setFileName imageFormat)],
  QImageWriter => [qw(setFileName)],
  QIcon => [qw(addFile)],
  QMovie => [qw(setFileName)],
  QSvgRenderer => [qw(load)],
  QFontDatabase => [qw(addApplicationFont)],
);
# Every call of these classes' members (a file's handle, a lock file, a
# volume): QFile's own name conversions and file name apart.
my @fileClasses = qw(QFileDevice QLockFile QStorageInfo);
# Made at all, these read or make something on disk.
my @madeOnDisk = qw(QDirIterator QDirListing QTemporaryDir QSettings QLockFile);
# Made with a file name, or told to read or write one (the path's text
# decides whether it is a resource).
my @fromPath = qw(QImage QPixmap QImageReader QImageWriter QIcon QMovie QSvgRenderer);
my @streams = qw(std::basic_ifstream std::basic_ofstream std::basic_fstream std::basic_filebuf);
my @cCalls = qw(fopen freopen open open64 openat creat stat stat64 lstat lstat64 fstatat statx access faccessat opendir
                fdopendir scandir readdir readlink readlinkat realpath mkdir mkdirat rmdir unlink unlinkat rename renameat
                renameat2 remove truncate statvfs statfs nftw glob chmod fchmodat chown lchown link linkat symlink
                symlinkat utime utimes utimensat getxattr lgetxattr fgetxattr setxattr lsetxattr fsetxattr listxattr
                llistxattr flistxattr removexattr lremovexattr fremovexattr);
my @fsCalls = qw(exists status symlink_status is_directory is_regular_file is_symlink is_empty is_other is_fifo
                 is_socket is_block_file is_character_file file_size last_write_time permissions create_directory
                 create_directories create_symlink create_directory_symlink create_hard_link copy copy_file
                 copy_symlink remove remove_all rename resize_file space canonical weakly_canonical read_symlink
                 equivalent hard_link_count relative proximate);
# Engine and platform functions that touch a file on the calling thread (they
# read, list or ask the disk before they return): a view asks for the
# operation that runs them on a worker instead. Said here alone; a blocking
# function a view could reach is added here.
my @touchingHere = qw(
  FolderNavigationUtils::hasSubfolders FolderNavigationUtils::collectImageLeafFolders
  ImageSource::readProperties ImageSource::createThumbnail ImageSource::decode
  PreviewDecoder::decode ThumbnailDecoders::upright FavPNGThumbnails::readHeader
  FileSystemService::listImageFiles FileSystemService::loadImageFiles
  FlowFolderLoader::readImageItems RepertoireContents::loadCategories RepertoireContents::favPngFiles
  AssistantReport::fileFacts AssistantReport::readFileFacts BoardComposer::makeImageCell
  RollReqNewAction::bindRollId RollReqNewAction::canSaveRollId
);
# Nested event loops and waits, refused in views: the GUI thread stops
# painting and answering while it sleeps or waits for work, and a nested loop
# runs other events (a quit, a second click) inside the one being handled.
# The modal questions and the folder picker run their dialogs where it is
# said once (a dialog's exec or question there alone). A drag's exec is left
# alone: Qt's drag and drop has no other form.
my @waits = qw(::QThread::sleep ::QThread::msleep ::QThread::usleep ::std::this_thread::sleep_for
               ::std::this_thread::sleep_until ::usleep ::nanosleep ::clock_nanosleep ::sleep waitForPending waitForDone);
my $modalHomes = qr{^ui/(?:ModalAlert|FolderPicker)[^/]*$};
# The dialogs' own questions, each a dialog's exec.
my @dialogAsks = qw(information warning critical question about aboutQt getOpenFileName getOpenFileNames getSaveFileName
                    getExistingDirectory getOpenFileUrl getOpenFileUrls getSaveFileUrl getExistingDirectoryUrl getText
                    getMultiLineText getInt getDouble getItem getColor getFont);
my $names = sub { join(', ', map { "\"$_\"" } @_) };
my $methods = join(', ', map { my $c = $_; "allOf(ofClass(hasName(\"::$c\")), hasAnyName(" . $names->(@{ $touching{$c} }) . '))' } sort keys %touching);
my $QString = 'hasType(references(qualType(hasDeclaration(cxxRecordDecl(hasName("::QString"))))))';
my $pathType = 'qualType(hasUnqualifiedDesugaredType(recordType(hasDeclaration(cxxRecordDecl(hasName("::std::filesystem::path"))))))';
my $path = "parmVarDecl(anyOf(hasType($pathType), hasType(references($pathType))))";
my $pathMethods = join(', ', map { my $c = $_; "allOf(ofClass(hasName(\"::$c\")), hasAnyName(" . $names->(@{ $pathTaking{$c} }) . '))' } sort keys %pathTaking);
my $touchesFiles = join(', ',
  "callExpr(callee(cxxMethodDecl(anyOf($methods)).bind(\"fsfn\")))",
  'callExpr(callee(cxxMethodDecl(ofClass(cxxRecordDecl(isSameOrDerivedFrom(hasAnyName(' . $names->(map { "::$_" } @fileClasses)
    . ')))), unless(hasAnyName("encodeName", "decodeName", "fileName", "setFileName"))).bind("fsfn")))',
  'cxxMemberCallExpr(callee(cxxMethodDecl(ofClass(hasName("::QIODevice"))).bind("fsfn")), on(ignoringImpCasts(anyOf(hasType(cxxRecordDecl(isSameOrDerivedFrom("::QFileDevice"))), hasType(pointsTo(cxxRecordDecl(isSameOrDerivedFrom("::QFileDevice"))))))))',
  'cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(hasAnyName(' . $names->(map { "::$_" } @madeOnDisk) . '))).bind("fsfn")))',
  'cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(hasAnyName(' . $names->(map { "::$_" } @fromPath)
    . ")), hasParameter(0, parmVarDecl($QString))).bind(\"fsfn\")), hasArgument(0, expr().bind(\"fsarg\")))",
  'cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(hasAnyName(' . $names->(map { "::$_" } @streams)
    . ')), hasParameter(0, parmVarDecl()), unless(isMoveConstructor())).bind("fsfn")))',
  "callExpr(callee(cxxMethodDecl(anyOf($pathMethods), hasParameter(0, parmVarDecl($QString))).bind(\"fsfn\")), hasArgument(0, expr().bind(\"fsarg\")))",
  'cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(hasName("::QFileSystemWatcher")), hasParameter(0, parmVarDecl(hasType(referenceType())))).bind("fsfn")))',
  'callExpr(callee(functionDecl(hasAnyName(' . $names->(@touchingHere) . ')).bind("fsfn")))',
  'callExpr(callee(cxxMethodDecl(ofClass(isSameOrDerivedFrom("::QAbstractFileIconProvider")), hasName("icon"), hasParameter(0, hasType(references(qualType(hasDeclaration(cxxRecordDecl(hasName("::QFileInfo")))))))).bind("fsfn")))',
  'callExpr(callee(functionDecl(hasAnyName(' . $names->(map { "::$_" } @cCalls) . ')).bind("fsfn")))',
  'callExpr(callee(functionDecl(hasAnyName(' . $names->(map { "::std::filesystem::$_" } @fsCalls) . "), hasParameter(0, $path)).bind(\"fsfn\")))",
  "cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(hasAnyName(\"::std::filesystem::directory_iterator\", \"::std::filesystem::recursive_directory_iterator\", \"::std::filesystem::directory_entry\")), hasParameter(0, $path)).bind(\"fsfn\")))",
);
my $waitsHere = join(', ',
  'callExpr(callee(functionDecl(hasAnyName(' . $names->(@waits) . ')).bind("wfn")))',
  'callExpr(callee(cxxMethodDecl(hasName("processEvents"), ofClass(isSameOrDerivedFrom(hasAnyName("::QCoreApplication", "::QEventLoop", "::QAbstractEventDispatcher")))).bind("wfn")))',
  'cxxMemberCallExpr(callee(cxxMethodDecl(hasName("exec"), ofClass(isSameOrDerivedFrom("::QEventLoop"))).bind("wfn")))',
  'cxxMemberCallExpr(callee(cxxMethodDecl(hasName("exec"), ofClass(isSameOrDerivedFrom("::QDialog"))).bind("wfn"))).bind("dialog")',
  'callExpr(callee(cxxMethodDecl(ofClass(isSameOrDerivedFrom("::QDialog")), hasAnyName(' . $names->(@dialogAsks) . ')).bind("wfn"))).bind("dialog")',
  'callExpr(callee(cxxMethodDecl(hasName("exec"), ofClass(isSameOrDerivedFrom("::QMenu"))).bind("wfn")))',
);
# One traversal per file: every matcher is a branch of one eachOf, named by
# the binding of its root. Matches inside system headers or platform/ are
# left out (Background and Dispatch are where work and answers go, not code
# under the rules).
my $query = <<"QUERY";
set output diag
set bind-root false
let R recordType(hasDeclaration(cxxRecordDecl(anyOf(hasName("::std::function"), isLambda()))))
let F pointerType(pointee(ignoringParens(functionType())))
let C anyOf(hasType(hasUnqualifiedDesugaredType(R)), hasType(references(qualType(hasUnqualifiedDesugaredType(R)))), hasType(hasUnqualifiedDesugaredType(F)))
let RefOut allOf(unless(isExpansionInSystemHeader()), anyOf(returns(lValueReferenceType(pointee(hasUnqualifiedDesugaredType(R)))), returns(lValueReferenceType(pointee(hasUnqualifiedDesugaredType(F))))))
let NotCapture unless(hasParent(cxxRecordDecl(isLambda())))
let Slot anyOf(declRefExpr(to(parmVarDecl(C).bind("p"))), declRefExpr(to(varDecl(C, unless(parmVarDecl())).bind("v"))), memberExpr(member(fieldDecl(C, NotCapture).bind("m"))), callExpr(callee(functionDecl(RefOut).bind("rf"))))
let SameSlot anyOf(declRefExpr(to(decl(equalsBoundNode("p")))), declRefExpr(to(decl(equalsBoundNode("v")))), memberExpr(member(decl(equalsBoundNode("m")))))
let Dst anyOf(declRefExpr(to(varDecl(C, unless(parmVarDecl())).bind("dv"))), memberExpr(member(fieldDecl(C, NotCapture).bind("dm"))), callExpr(callee(functionDecl(RefOut).bind("drf"))))
let Held $held
let Body $body
let Owner optionally(hasAncestor(functionDecl(hasAnyParameter(equalsBoundNode("p"))).bind("f")))
let Ctx anyOf(hasAncestor(lambdaExpr().bind("cl")), forFunction(functionDecl().bind("cf")))
let Ours functionDecl(hasAnyParameter(parmVarDecl(C)), unless(isImplicit()), unless(isExpansionInSystemHeader())).bind("g")
let Gp parmVarDecl(C).bind("gp")
let Fields hasType(hasUnqualifiedDesugaredType(recordType(hasDeclaration(cxxRecordDecl(forEach(fieldDecl(C, NotCapture).bind("dm")))))))
let Direct ignoringImplicit(expr(anyOf(declRefExpr(to(enumConstantDecl(hasName("DirectConnection")))), hasDescendant(declRefExpr(to(enumConstantDecl(hasName("DirectConnection"))))))))
let Received eachOf(hasAncestor(callExpr(callee(Ours), forEachArgumentWithParam(Body, Gp))), hasAncestor(cxxConstructExpr(hasDeclaration(Ours), forEachArgumentWithParam(Body, Gp))), hasAncestor(varDecl(C, unless(parmVarDecl()), hasInitializer(Body)).bind("dv")), hasAncestor(cxxOperatorCallExpr(hasOverloadedOperatorName("="), hasArgument(0, ignoringImplicit(Dst)), hasArgument(1, Body))), hasAncestor(initListExpr(Fields, has(expr(Body)))), hasAncestor(callExpr(callee(functionDecl(hasName("::QObject::connect"))), hasArgument(1, ignoringImplicit(unaryOperator(hasOperatorName("&"), hasUnaryOperand(declRefExpr(to(cxxMethodDecl().bind("sig"))))))), anyOf(allOf(argumentCountIs(3), hasArgument(2, Body)), allOf(argumentCountIs(5), hasArgument(4, Direct), hasArgument(3, Body))))))
match stmt(unless(isExpansionInSystemHeader()), unless(isExpansionInFileMatching("/src/platform/")), eachOf(
  callExpr(callee(functionDecl(hasAnyName("::QThreadPool::start", "::QThreadPool::tryStart", "::QThreadPool::startOnReservedThread", "::QThreadPool::globalInstance", "::QThread::create", "::std::async", "::pthread_create")))).bind("start"),
  cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(isSameOrDerivedFrom(hasAnyName("::std::thread", "::std::jthread", "::QThread", "::QThreadPool", "::QRunnable")))))).bind("thread"),
  callExpr(callee(functionDecl(matchesName("^::QtConcurrent::")))).bind("concurrent"),
  cxxOperatorCallExpr(hasOverloadedOperatorName("()"), hasArgument(0, ignoringImplicit(Slot)), Owner, Ctx).bind("invoke"),
  callExpr(callee(expr(ignoringParenImpCasts(expr(anyOf(Slot, unaryOperator(hasOperatorName("*"), hasUnaryOperand(ignoringParenImpCasts(Slot)))))))), Owner, Ctx).bind("invoke"),
  returnStmt(hasReturnValue(ignoringImplicit(Slot)), Owner, forFunction(functionDecl(RefOut).bind("rsf"))).bind("ret"),
  compoundStmt(hasParent(cxxMethodDecl(isOverride(), unless(isImplicit()), unless(cxxDestructorDecl()), forEachOverridden(cxxMethodDecl(unless(isExpansionInSystemHeader())).bind("base"))).bind("ovr"))).bind("override"),
  callExpr(callee(functionDecl(unless(isExpansionInSystemHeader()), unless(isExpansionInFileMatching("/src/platform/")), unless(isImplicit()), unless(cxxMethodDecl(ofClass(cxxRecordDecl(isLambda()))))).bind("callee")), Ctx).bind("call"),
  callExpr(callee(Ours), forEachArgumentWithParam(Held, Gp), Owner).bind("pass"),
  cxxConstructExpr(hasDeclaration(Ours), forEachArgumentWithParam(Held, Gp), Owner).bind("pass"),
  cxxOperatorCallExpr(hasOverloadedOperatorName("="), hasArgument(0, ignoringImplicit(Dst)), hasArgument(1, Held), Owner).bind("store"),
  declRefExpr(to(varDecl(C, unless(parmVarDecl()), hasInitializer(Held)).bind("dv")), Owner).bind("store"),
  initListExpr(Fields, has(expr(Held)), Owner).bind("store"),
  expr(Slot, Owner, forFunction(cxxConstructorDecl(forEachConstructorInitializer(cxxCtorInitializer(forField(fieldDecl(C, NotCapture).bind("dm")), withInitializer($same)))))).bind("store"),
  lambdaExpr(lambdaExpr().bind("L"), Received).bind("lambda"),
  declRefExpr(declRefExpr().bind("bref"), to(functionDecl(unless(isExpansionInSystemHeader())).bind("bf")), unless(hasParent(implicitCastExpr(hasParent(callExpr(callee(implicitCastExpr(hasSourceExpression(declRefExpr(equalsBoundNode("bref")))))))))), Received).bind("fnref"),
  expr(isExpansionInFileMatching("$viewFiles"), eachOf($touchesFiles)).bind("fs"),
  expr(isExpansionInFileMatching("$viewFiles"), eachOf($waitsHere)).bind("wait")))
QUERY
$query =~ s/\n  +/ /g;  # clang-query reads one command a line

# What each unit is read with: the build's flags, the engine's precompiled
# header (its source, where clang makes none), and, for a file compiled alone,
# the thread headers (it may lean on the batch it has in other builds for
# them; a batch has what the compiler sees).
my (%unitRead, @unitOut);
for my $n (0 .. $#units) {
  my ($g, @args) = @{ $unitArgs{ $units[$n] } };
  my @threads = $units[$n] =~ m{/Unity/unity_\w+\.cxx$} ? ()
              : ('-include', 'thread', grep({ m{/QtCore$} } @args) ? ('-include', 'QThreadPool') : ());
  $unitRead{ $units[$n] } = [@args, @threads];
  $unitOut[$n] = ["$tmp/out.$n", "$tmp/err.$n"];
}

# What a unit's reading found is kept in the build folder, under the digest
# of everything it depends on: the query, clang-query, the flags and the text
# of every file the unit includes (as the preprocessor lists them). A unit
# none of which changed is not read again.
my $cacheDir = "$buildArg/layers-cache";
my $caching = $clang && (-d $cacheDir || mkdir $cacheDir);
my $started = time;
my @depJobs = !$caching ? () : map {
  my ($g) = @{ $unitArgs{ $units[$_] } };
  [$unitDir{ $units[$_] }, "$tmp/deps.$_", "$tmp/deps.$_.err", $clang, ($g->{source} ? ('-include', $g->{source}) : ()),
   @{ $unitRead{ $units[$_] } }, '-M', '-MF', "$tmp/deps.$_", '-o', '/dev/null', $units[$_]]
} 0 .. $#units;
my $version;
my (%key, %digest);
sub digestUnits {  # each unit's digest, from the files its deps job listed
  my ($after, @failed) = @_;
  for my $n (0 .. $#units) {
    next if $failed[$n];
    my $list = slurp("$tmp/deps.$n") =~ s/\\\n/ /gr;
    $list =~ s/^[^:]*:\s*//;
    my @files = sort map { s/\\ / /gr } grep { length } split /(?<!\\)\s+/, $list;
    # Listed after the reading, a file changed meanwhile could be kept
    # under its new text with what its old one gave: not kept.
    next if !@files || ($after && grep { ((stat $_)[9] // $started) >= $started - 1 } @files);
    $version //= `$clangQuery --version 2>&1`;
    my $sha = Digest::SHA->new(1);
    my ($g) = @{ $unitArgs{ $units[$n] } };
    $sha->add(join("\0", $query, $version, $unitDir{ $units[$n] }, $g->{source} // '', @{ $unitRead{ $units[$n] } }, $units[$n]), "\0");
    for my $file (@files) {
      $digest{$file} //= -r $file ? Digest::SHA->new(1)->addfile($file)->hexdigest : 'gone';
      $sha->add("$file\0$digest{$file}\0");
    }
    $key{ $units[$n] } = $sha->hexdigest;
  }
}
# With nothing kept yet every unit is read, and its deps listed meanwhile.
my $warm = $caching && grep { m{/[0-9a-f]{40}$} } glob("$cacheDir/*");
my @todo;
if ($warm) {
  digestUnits(0, inParallel(@depJobs));
  for my $n (0 .. $#units) {
    my $key = $key{ $units[$n] };
    if ($key && open(my $fh, '<', "$cacheDir/$key")) {
      local $/;
      my $found = <$fh>;
      close $fh;
      open(my $out, '>', $unitOut[$n][0]) or die;
      print $out $found;
      close $out;
      open($out, '>', $unitOut[$n][1]) and close $out;
    } else {
      push @todo, $n;
    }
  }
} else {
  @todo = 0 .. $#units;
}

# The precompiled headers (a group with one unit to read gains nothing from
# one), then the units not read before.
my %groupUnits;
$groupUnits{ $unitArgs{ $units[$_] }[0]{pch} }++ for @todo;
my @pchJobs;
for my $g (values %group) {
  next unless $clang && $g->{source} && ($groupUnits{ $g->{pch} } // 0) > 1;
  push @pchJobs, [$g->{dir}, "$g->{pch}.out", "$g->{pch}.err", $clang, @{ $g->{args} }, '-x', 'c++-header', $g->{source}, '-o', $g->{pch}];
}
inParallel(@pchJobs);
my @out;
for my $n (@todo) {
  my ($g) = @{ $unitArgs{ $units[$n] } };
  my @pch = -s $g->{pch} ? ('-include-pch', $g->{pch}) : $g->{source} ? ('-include', $g->{source}) : ();
  push @out, { directory => $unitDir{ $units[$n] }, file => $units[$n],
               arguments => ['clang++', @pch, @{ $unitRead{ $units[$n] } }, '-fsyntax-only', $units[$n]] };
}
open(my $cc, '>', "$tmp/compile_commands.json") or die;
print $cc JSON::PP->new->canonical->encode(\@out);
close $cc;
open(my $qh, '>', "$tmp/query") or die;
print $qh $query;
close $qh;
# Cold, the deps are listed beside the readings, once the cores are free;
# a unit with a file written just now would not be kept: none are listed.
my @fresh = map { my $n = $_; grep { ((stat $_)[9] // $started) >= $started - 1 } $units[$n], @{ $members{ $units[$n] } // [] } } 0 .. $#units;
my @listing = $warm ? () : map { $fresh[$_] ? () : $depJobs[$_] } 0 .. $#units;
my @read = inParallel((map { [$unitDir{ $units[$_] }, @{ $unitOut[$_] }, $clangQuery, '-p', $tmp, '-f', "$tmp/query", $units[$_]] } @todo),
                      @listing);
unless ($warm) {
  my @listed = @read[@todo .. $#read];
  digestUnits(1, map { $fresh[$_] ? 1 : shift @listed } 0 .. $#units);
}
for my $k (0 .. $#todo) {
  my $key = $key{ $units[ $todo[$k] ] };
  my $found = slurp($unitOut[ $todo[$k] ][0]);
  next if $read[$k] || !$key || slurp($unitOut[ $todo[$k] ][1]) =~ /error:/ || $found !~ /^\d+ match(?:es)?\.$/m;
  open(my $fh, '>', "$cacheDir/$key.$$") or next;
  print $fh $found;
  close $fh;
  rename("$cacheDir/$key.$$", "$cacheDir/$key");
}
# What no unit of this tree depends on any more goes.
if (%key && opendir(my $dh, $cacheDir)) {
  my %now = map { $_ => 1 } values %key;
  unlink map { "$cacheDir/$_" } grep { /^[0-9a-f]{40}$/ && !$now{$_} } readdir $dh;
  closedir $dh;
}

# Names read back from the source at a binding's place.
my %lines;
sub textAt {
  my ($file, $line, $col, $count) = @_;
  $lines{$file} //= [split /\n/, slurp($file), -1];
  my $all = $lines{$file};
  return '' if $line < 1 || $line > @$all;
  my $last = $line + ($count // 6) - 1;
  $last = $#$all if $last > $#$all;
  return substr(join("\n", @$all[$line - 1 .. $last]), $col - 1);
}
sub depthCut {  # the text up to the first of STOP outside brackets
  my ($text, $stop) = @_;
  my ($depth, $out) = (0, '');
  for my $c (split //, $text) {
    last if $depth == 0 && index($stop, $c) >= 0;
    $depth++ if $c =~ /[(<\[{]/;
    $depth-- if $c =~ /[)>\]}]/;
    last if $depth < 0;
    $out .= $c;
  }
  return $out;
}
sub relOf {
  my ($file) = @_;
  my $real = realpath($file) // $file;
  return index($real, "$src/") == 0 ? substr($real, length($src) + 1) : undef;
}
sub place {  # "file:line:col", relative to src/ where it can be
  my ($loc) = @_;
  return (relOf($loc->[0]) // $loc->[0]) . ":$loc->[1]:$loc->[2]";
}
sub declName {  # a declaration's own name: the last word before its end
  my ($loc) = @_;
  my ($file, $line, $col) = @$loc;
  my $text = depthCut(textAt($file, $line, $col), ',;)={');
  # A function pointer's name is inside its declarator: int (*each)(int).
  my ($name) = $text =~ /\(\s*[*&]\s*(\w+)\s*\)\s*\(/;
  ($name) = $text =~ /(\w+)\s*(?:\[[^\]]*\]\s*)?$/ unless defined $name;
  return $name // '?';
}
# The classes and namespaces of a file: [start, end, name] for each named
# brace pair, found in its code (comments and strings blanked).
my %scopes;
sub scopesOf {
  my ($file) = @_;
  return $scopes{$file} if $scopes{$file};
  my $text = codeOf(slurp($file));
  my (@open, @named);
  while ($text =~ /[{}]/g) {
    my $at = $-[0];
    if (substr($text, $at, 1) eq '{') {
      my $before = substr($text, $at > 400 ? $at - 400 : 0, $at > 400 ? 400 : $at);
      my ($name) = $before =~ /\bnamespace\s+((?:\w+\s*::\s*)*\w+)\s*$/;
      ($name) = $before =~ /\b(?:class|struct|union)\s+(?:\w+\s+)*?(\w+)\s*(?:final\s*)?(?::[^;{}()]*)?$/ unless defined $name;
      push @open, [$at, defined $name ? $name =~ s/\s+//gr : undef];
    } elsif (my $o = pop @open) {
      push @named, [$o->[0], $at, $o->[1]] if defined $o->[1];
    }
  }
  my @starts = (0);
  push @starts, $+[0] while $text =~ /\n/g;
  return $scopes{$file} = { named => [sort { $a->[0] <=> $b->[0] } @named], starts => \@starts };
}
sub scopesAt {  # the names of the classes and namespaces around a place
  my ($loc) = @_;
  my $s = scopesOf($loc->[0]);
  my $at = ($s->{starts}[ $loc->[1] - 1 ] // 0) + $loc->[2] - 1;
  return map { $_->[2] } grep { $_->[0] < $at && $at < $_->[1] } @{ $s->{named} };
}
# A function's name, with its class or namespace (the last two parts of its
# qualified name, so a definition's spelling and a declaration's agree), and
# the text of its parameter list; a lambda has no name: its place is one.
sub signature {
  my ($loc) = @_;
  my ($file, $line, $col) = @$loc;
  my $text = textAt($file, $line, $col, 40);
  return ('lambda@' . place($loc), undef) if $text =~ /^\s*(?:[\[({]|mutable\b|->)/;
  $text =~ s/\boperator\s*\(\s*\)\s*\(/operator_call(/;
  $text =~ s/\boperator\s*([^\s\w(]+)\s*\(/'operator_' . unpack('H*', $1) . '('/e;
  1 while $text =~ s/<[^<>;{}]*>//;
  return ('?', undef) unless $text =~ /((?:\w+\s*::\s*)*~?\w+)\s*\(/g;
  my @parts = (scopesAt($loc), split /::/, $1 =~ s/\s+//gr);
  my $name = join('::', @parts > 2 ? @parts[-2, -1] : @parts);
  return ($name, depthCut(substr($text, pos($text)), ')'));
}
sub functionName { (signature(@_))[0] }
# A path of the program's own resources (":/…", "qrc:…"): written there, or
# the value of a function of the same file every return of which begins with
# one (a resource path stays one whatever is added to it).
my $resourceStart = qr/^\s*(?:(?:QStringLiteral|QLatin1String|QString)\s*\(\s*)?"(?::\/|qrc:)/;
sub isResource {
  my ($file, $arg) = @_;
  return 1 if $arg =~ /":\/|"qrc:/;
  my ($name) = $arg =~ /^\s*(\w+)\s*\(/ or return 0;
  my $code = codeOf(slurp($file));
  my $raw = slurp($file);
  while ($code =~ /\b\Q$name\E\s*\([^()]*\)\s*(?:const\s*)?\{/g) {
    my $start = $+[0];
    my $body = substr($raw, $start, length(depthCut(substr($code, $start), '}')));
    my @returns = $body =~ /\breturn\b([^;]*);/g;
    return 1 if @returns && !grep { $_ !~ $resourceStart } @returns;
  }
  return 0;
}
# What runs a function: its name and number of parameters.
sub runs {
  my ($loc) = @_;
  my ($name, $params) = signature($loc);
  return $name if $name =~ /^lambda@/;
  $params //= '';
  $params =~ s/^\s+|\s+$//g;
  my $count = $params eq '' || $params eq 'void' ? 0 : 1 + (() = splitTop($params));
  return "$name#$count";
}
sub splitTop {  # the commas of a list outside brackets
  my ($text) = @_;
  my ($depth, @commas) = (0);
  for my $c (split //, $text) {
    $depth++ if $c =~ /[(<\[{]/;
    $depth-- if $c =~ /[)>\]}]/;
    push @commas, 1 if $c eq ',' && $depth == 0;
  }
  return @commas;
}
sub isPlatform {
  my ($loc) = @_;
  my $rel = relOf($loc->[0]);
  return defined $rel && $rel =~ m{^platform/};
}
# A parameter as "function/parameter" (Background::run/work).
sub key {
  my ($fn, $param) = @_;
  return functionName($fn) . '/' . declName($param);
}
sub member { 'member ' . (relOf($_[0][0]) // $_[0][0]) . ':' . declName($_[0]) }
sub variable { 'variable ' . declName($_[0]) . '@' . place($_[0]) }
# The place a callable is held in, from a match's bindings.
sub returned { 'returned by ' . runs($_[0]) }
sub slot {
  my ($b) = @_;
  return returned($b->{rf}) if $b->{rf};
  return $b->{f} ? key($b->{f}, $b->{p}) : 'parameter ' . declName($b->{p}) . '@' . place($b->{p}) if $b->{p};
  return variable($b->{v}) if $b->{v};
  return member($b->{m}) if $b->{m};
  return undef;
}
sub destination {
  my ($b) = @_;
  return $b->{gp} ? key($b->{g}, $b->{gp}) : $b->{dv} ? variable($b->{dv}) : $b->{dm} ? member($b->{dm})
       : $b->{drf} ? returned($b->{drf}) : $b->{sig} ? 'runs ' . runs($b->{sig}) : undef;
}
sub context {
  my ($b) = @_;
  return $b->{cl} ? 'lambda@' . place($b->{cl}) : 'runs ' . runs($b->{cf});
}

# From every match, where a callable goes: $edge{A} holds each B that A's
# value (or, for code, running it) reaches, so A carries work once a B does.
my (%edge, @bodies, %found, %platformRuns);
my $bad = 0;
sub finding {
  my ($rel, $line, $why) = @_;
  return if $found{"$rel:$line:$why"}++;
  print "src/$rel:$line: $why\n";
  $bad = 1;
}
sub edge {
  my ($from, $to, $at) = @_;
  return unless defined $from && defined $to && $from ne $to;
  return if $at && isPlatform($at);
  push @{ $edge{$from} }, $to;
}
for my $n (0 .. $#units) {
  my @matches;
  for (split /\n(?=Match #)/, slurp($unitOut[$n][0])) {
    my %b;
    $b{$4} = [$1, $2, $3] while /^(\/[^:\n]+):(\d+):(\d+): note: "(\w+)" binds here/mg;
    push @matches, \%b if %b;
  }
  # A reading that stopped part-way would pass what it never saw.
  my $err = slurp($unitOut[$n][1]);
  if ($err =~ /\berror:/ || slurp($unitOut[$n][0]) !~ /^\d+ match(?:es)?\.$/m) {
    print "layers: clang-query could not read $units[$n] (a build folder configured before files moved is",
          " configured again by a build):\n", $err || "(no answer)\n";
    exit 2;
  }
  for my $b (@matches) {
    if ($b->{fs}) {
      my $rel = relOf($b->{fs}[0]);
      next unless defined $rel && isView($rel);
      # A picture of the program's own resources is no file.
      next if $b->{fsarg} && isResource($b->{fsarg}[0], depthCut(textAt(@{ $b->{fsarg} }), ',)'));
      my $what = functionName($b->{fsfn}) =~ s/^(\w+)::\1$/$1/r;
      finding($rel, $b->{fs}[1], "a view touches the file system on the GUI thread ($what: ask the engine, which reads it on a worker)");
      next;
    }
    if ($b->{wait}) {
      my $rel = relOf($b->{wait}[0]);
      next unless defined $rel && isView($rel);
      next if $b->{dialog} && $rel =~ $modalHomes;
      my $what = functionName($b->{wfn});
      finding($rel, $b->{wait}[1], "a view waits or runs a nested event loop on the GUI thread ($what: "
              . ($b->{dialog} ? 'ask through ModalAlert or FolderPicker' : 'answer when the engine answers') . ')');
      next;
    }
    for my $kind (qw(start thread concurrent)) {
      next unless $b->{$kind};
      my $rel = relOf($b->{$kind}[0]) // next;
      finding($rel, $b->{$kind}[1], $kind eq 'start' ? 'a pool started by hand (use Background)' : 'work started by hand (use Background)');
    }
    my $slotAt = $b->{p} ? ($b->{f} // $b->{p}) : $b->{v} // $b->{m} // $b->{rf};
    if ($b->{invoke}) {
      edge(slot($b), context($b), $slotAt);
    } elsif ($b->{call}) {
      edge('runs ' . runs($b->{callee}), context($b));
    } elsif ($b->{pass} || $b->{store}) {
      edge(slot($b), destination($b), $slotAt);
    } elsif ($b->{ret}) {
      # A function that hands out a reference to where a callable is kept:
      # what is stored through it is kept there, and the other way round.
      edge(slot($b), returned($b->{rsf}), $slotAt);
      edge(returned($b->{rsf}), slot($b), $slotAt);
    } elsif ($b->{override}) {
      # An override runs wherever its base is called; a virtual of
      # Background's own classes is run by the platform on a worker.
      my $mine = 'runs ' . runs($b->{ovr});
      my $base = 'runs ' . runs($b->{base});
      if (isPlatform($b->{base}) && grep { $_ eq 'Background' } scopesAt($b->{base})) {
        $base = 'Background::' . functionName($b->{base});
        $platformRuns{$base} = 1;
      }
      edge($mine, $base);
      my $rel = relOf($b->{ovr}[0]);
      push @bodies, [$rel, $b->{ovr}[1], $mine, $base] if defined $rel && isView($rel);
    } elsif ($b->{lambda} || $b->{fnref}) {
      my $body = $b->{lambda} ? 'lambda@' . place($b->{L}) : 'runs ' . runs($b->{bf});
      my $to = destination($b);
      edge($body, $to);
      my $at = $b->{lambda} // $b->{bref};
      push @bodies, [relOf($at->[0]), $at->[1], $body, $to];
    }
  }
}

# Which places carry work: Background's work parameters, and whatever
# reaches one, to a fixed point.
my %carries = map { ("Background::$_" => 1) } qw(run/work post/work runJob/work startOn/task shareOut/item shareOut/then);
$carries{$_} = 1 for keys %platformRuns;
my %into;
for my $from (keys %edge) { push @{ $into{$_} }, $from for @{ $edge{$from} } }
my @reached = keys %carries;
while (defined(my $to = shift @reached)) {
  for my $from (@{ $into{$to} // [] }) {
    next if $carries{$from}++;
    push @reached, $from;
  }
}
# How a finding names the way: the place a view's body is handed to, past
# the view's own variables.
sub way {
  my ($to) = @_;
  my %seen;
  while ($to =~ /^variable / && !$seen{$to}++) {
    my ($next) = grep { $carries{$_} } @{ $edge{$to} // [] };
    last unless $next;
    $to = $next;
  }
  return $to;
}
for my $body (@bodies) {
  my ($rel, $line, $what, $to) = @$body;
  next unless defined $rel && isView($rel) && defined $to && $carries{$to};
  finding($rel, $line, 'a view hands work to a worker through ' . way($to) . ' (ask the engine for the operation)');
}
if ($ENV{QEL_LAYERS_DEBUG}) {
  print STDERR map { "edge: $_ -> @{ $edge{$_} }\n" } sort keys %edge;
  print STDERR map { "carries work: $_\n" } sort grep { !/^Background::/ } keys %carries;
}
exit $bad;
