#!/usr/bin/perl
# The typed half of check-layers.sh: what a spelling cannot show, read from
# clang's AST (clang-query) with each file's own compile command.
#  - outside platform/, no call of QThreadPool::start/tryStart/globalInstance,
#    QThread::create, std::async, pthread_create or QtConcurrent, and no
#    std::thread, std::jthread, QThread, QThreadPool or QRunnable made,
#    whatever the spelling (a using-directive, an alias, a pointer named
#    anything);
#  - a view hands no callable to a parameter that carries work to a worker.
#    Such a parameter is found by following callables through the engine: a
#    Background work parameter (work, task) is one; so is any parameter of a
#    callable type that a function passes on to one, or stores in a member
#    that is passed on to one. A `done` goes to Background's `done` and is
#    run on the GUI thread, so a view may hand it over. Functions are told
#    apart by their name and the parameter's name (the AST's output carries
#    no qualified names); a clash can only flag too much, never too little.
#    What counts is where the callable is called: inside a lambda handed to
#    Background's work it runs on the worker; inside one handed back to the
#    GUI thread (onMain, a `done`) it does not, even when the work carries it.
#    A view is flagged for a body it writes (a lambda or a function), not for
#    passing on a callable it was given (a test's stand-in).
# Each file is parsed once, with its target's flags: in its unity batch, or
# alone when the build has none. Only the files the text check cannot settle
# are looked at: the views and files that name work or threads.
# Arguments: the src folder, the build folder (compile_commands.json).
# Prints one line per finding; exits 1 when there is one, 2 when it cannot run.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use CheckLayers qw(isView slurp);
use Cwd qw(realpath);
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

# Each source of ours with the command that compiles it: its own, or its
# unity batch's with the batch swapped for the file.
my %command;
for my $e (@$entries) {
  my @args = $e->{arguments} ? @{ $e->{arguments} } : shellwords($e->{command});
  my $file = $e->{file};
  $file = "$e->{directory}/$file" unless $file =~ m{^/};
  my @members = ($file);
  if ($file =~ m{/Unity/unity_\w+\.cxx$}) {
    @members = slurp($file) =~ /^#include\s+"([^"]+)"/mg;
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
# the compiler sees). The GCC-only flags and the precompiled header's binary
# are left out (its source is included instead).
my $tmp = tempdir('qel-layers-XXXXXX', TMPDIR => 1, CLEANUP => 1);
my (@out, %unitSeen, @units);
for my $real (@files) {
  my ($dir, $unit, $compiler, @args) = @{ $command{$real} };
  next if $unitSeen{$unit}++;
  push @units, $unit;
  my @keep = ('clang++');
  while (@args) {
    my $a = shift @args;
    if ($a eq '-o' || $a eq '-MF' || $a eq '-MT' || $a eq '-MQ') { shift @args; next; }
    if ($a eq '-include' && @args && $args[0] =~ /cmake_pch\.hxx$/) {
      my ($pch) = slurp(shift @args) =~ /#include\s+"([^"]+)"/;
      push @keep, '-include', $pch if $pch;
      next;
    }
    next if $a eq '-c' || $a eq $unit || $a =~ /^-(?:Winvalid-pch|fpch-|MD$|MMD$|fdiagnostics-color)/;
    push @keep, $a;
  }
  # A file compiled alone may lean on the batch it has in other builds for
  # the thread headers: give them to it.
  push @keep, qw(-w -Wno-unknown-warning-option -ferror-limit=0 -include thread);
  push @keep, '-include', 'QThreadPool' if grep { m{/QtCore$} } @keep;
  push @out, { directory => $dir, file => $unit, arguments => [@keep, '-fsyntax-only', $unit] };
}
open(my $cc, '>', "$tmp/compile_commands.json") or die;
print $cc JSON::PP->new->canonical->encode(\@out);
close $cc;

# One traversal per file: every matcher is a branch of one eachOf.
my $viewFiles = '/src/(browse|ui)/|/views/|/src/app/[^/]+$|/src/main[.]cpp$';
my $query = <<"QUERY";
set output diag
set bind-root false
let R recordType(hasDeclaration(cxxRecordDecl(anyOf(hasName("::std::function"), isLambda()))))
let C anyOf(hasType(hasUnqualifiedDesugaredType(R)), hasType(references(qualType(hasUnqualifiedDesugaredType(R)))))
let PRef declRefExpr(to(parmVarDecl(C).bind("p")))
let MRef memberExpr(member(fieldDecl(C, unless(hasParent(cxxRecordDecl(isLambda())))).bind("m")))
let Owner hasAncestor(functionDecl(hasAnyParameter(equalsBoundNode("p"))).bind("f"))
let Mine allOf(unless(isExpansionInSystemHeader()), unless(isExpansionInFileMatching("/src/platform/")))
let Ours functionDecl(unless(isExpansionInSystemHeader())).bind("g")
let Handed hasAncestor(callExpr(callee(Ours), forEachArgumentWithParam(expr(anyOf(lambdaExpr(equalsBoundNode("L")), hasDescendant(lambdaExpr(equalsBoundNode("L"))))), parmVarDecl(C).bind("gp"))))
let Passed unless(hasDescendant(lambdaExpr()))
let InvokedP cxxOperatorCallExpr(unless(isExpansionInSystemHeader()), hasOverloadedOperatorName("()"), hasArgument(0, ignoringImplicit(anyOf(PRef, declRefExpr(to(varDecl(hasInitializer(expr(anyOf(ignoringImplicit(PRef), hasDescendant(PRef)))))))))))
let InvokedM cxxOperatorCallExpr(unless(isExpansionInSystemHeader()), hasOverloadedOperatorName("()"), hasArgument(0, ignoringImplicit(anyOf(MRef, declRefExpr(to(varDecl(hasInitializer(expr(anyOf(ignoringImplicit(MRef), hasDescendant(MRef)))))))))))
match stmt(eachOf(callExpr(Mine, callee(functionDecl(hasAnyName("::QThreadPool::start", "::QThreadPool::tryStart", "::QThreadPool::startOnReservedThread", "::QThreadPool::globalInstance", "::QThread::create", "::std::async", "::pthread_create")))).bind("start"), cxxConstructExpr(Mine, hasDeclaration(cxxConstructorDecl(ofClass(isSameOrDerivedFrom(hasAnyName("::std::thread", "::std::jthread", "::QThread", "::QThreadPool", "::QRunnable")))))).bind("thread"), callExpr(Mine, callee(functionDecl(matchesName("^::QtConcurrent::")))).bind("concurrent"), stmt(InvokedP, hasAncestor(lambdaExpr().bind("L")), Handed, Owner), stmt(InvokedM, hasAncestor(lambdaExpr().bind("L")), Handed), callExpr(unless(isExpansionInSystemHeader()), callee(Ours), forEachArgumentWithParam(expr(anyOf(ignoringImplicit(PRef), hasDescendant(PRef)), Passed), parmVarDecl(C).bind("gp")), Owner), callExpr(unless(isExpansionInSystemHeader()), callee(Ours), forEachArgumentWithParam(expr(anyOf(ignoringImplicit(MRef), hasDescendant(MRef)), Passed), parmVarDecl(C).bind("gp"))), cxxOperatorCallExpr(unless(isExpansionInSystemHeader()), hasOverloadedOperatorName("="), hasArgument(0, MRef), hasArgument(1, expr(anyOf(ignoringImplicit(PRef), hasDescendant(PRef)))), Owner).bind("store"), callExpr(isExpansionInFileMatching("$viewFiles"), callee(functionDecl(unless(isExpansionInSystemHeader())).bind("vg")), forEachArgumentWithParam(expr(anyOf(hasDescendant(lambdaExpr()), ignoringImplicit(declRefExpr(to(functionDecl()))), ignoringImplicit(unaryOperator(hasOperatorName("&"), hasUnaryOperand(declRefExpr(to(functionDecl()))))))).bind("varg"), parmVarDecl(C).bind("vgp")))))
QUERY
open(my $qh, '>', "$tmp/query") or die;
print $qh $query;
close $qh;

# In parallel, a few files per run so the cores stay busy to the end.
my $jobs = $ENV{QEL_LAYERS_JOBS} || (`nproc 2>/dev/null` + 0) || 2;
my @chunks;
push @{ $chunks[$_ % ($jobs * 2)] }, $units[$_] for 0 .. $#units;
@chunks = grep { $_ } @chunks;
my (%running, $next);
my @results;
for my $i (0 .. $#chunks) {
  if (keys %running >= $jobs) {
    my $done = wait;
    delete $running{$done};
  }
  my $pid = fork // die "fork: $!\n";
  if ($pid == 0) {
    open(STDOUT, '>', "$tmp/out.$i") or die;
    open(STDERR, '>', "$tmp/err.$i") or die;
    exec($clangQuery, '-p', $tmp, '-f', "$tmp/query", @{ $chunks[$i] }) or die;
  }
  $running{$pid} = 1;
}
while (keys %running) { my $done = wait; last if $done < 0; delete $running{$done}; }

# Names read back from the source at a binding's place.
my %lines;
sub textAt {
  my ($file, $line, $col) = @_;
  $lines{$file} //= [split /\n/, slurp($file), -1];
  my $all = $lines{$file};
  return '' if $line < 1 || $line > @$all;
  return substr(join("\n", @$all[$line - 1 .. ($line + 5 < @$all ? $line + 5 : $#$all)]), $col - 1);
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
sub declName {  # a declaration's own name: the last word before its end
  my ($loc) = @_;
  my ($file, $line, $col) = @$loc;
  my ($name) = depthCut(textAt($file, $line, $col), ',;)={') =~ /(\w+)\s*(?:\[[^\]]*\]\s*)?$/;
  return $name // '?';
}
sub functionName {  # the word before the parameter list, template arguments skipped
  my ($loc) = @_;
  my ($file, $line, $col) = @$loc;
  my $text = textAt($file, $line, $col);
  # A lambda has no name: its place is one.
  return 'lambda@' . (relOf($file) // $file) . ":$line:$col" if $text =~ /^\[/;
  $text =~ s/\boperator\s*(\S+?)\s*\(/operator_$1(/;
  1 while $text =~ s/<[^<>;{}]*>//;
  my ($name) = $text =~ /(\w+)\s*\(/;
  return $name // '?';
}
sub relOf {
  my ($file) = @_;
  my $real = realpath($file) // $file;
  return index($real, "$src/") == 0 ? substr($real, length($src) + 1) : undef;
}

my (%edge, %inR, @viewCalls, %found);
my $bad = 0;
sub finding {
  my ($rel, $line, $why) = @_;
  return if $found{"$rel:$line:$why"}++;
  print "src/$rel:$line: $why\n";
  $bad = 1;
}
for my $i (0 .. $#chunks) {
  my @matches;
  for (split /\n(?=Match #)/, slurp("$tmp/out.$i")) {
    my %b;
    $b{$4} = [$1, $2, $3] while /^(\/[^:\n]+):(\d+):(\d+): note: "(\w+)" binds here/mg;
    push @matches, \%b if %b;
  }
  my $err = slurp("$tmp/err.$i");
  if (!@matches && $err =~ /error: (?:unable to|no such|could not)|Error (?:while|parsing)/i) {
    print "layers: clang-query could not read its files:\n$err";
    exit 2;
  }
  for my $b (@matches) {
    for my $kind (qw(start thread concurrent)) {
      next unless $b->{$kind};
      my $rel = relOf($b->{$kind}[0]) // next;
      finding($rel, $b->{$kind}[1], $kind eq 'start' ? 'a pool started by hand (use Background)' : 'work started by hand (use Background)');
    }
    if ($b->{vg}) {
      my $rel = relOf($b->{varg}[0]) // next;
      push @viewCalls, [$rel, $b->{varg}[1], key($b->{vg}, $b->{vgp})];
      next;
    }
    next unless $b->{gp};
    my $to = key($b->{g}, $b->{gp});
    if ($b->{m}) {
      push @{ $edge{member($b->{m})} }, $to unless isPlatform($b->{m});
    } elsif ($b->{p}) {
      push @{ $edge{key($b->{f}, $b->{p})} }, $to unless isPlatform($b->{f});
    }
  }
  # A store binds no "gp": its own match.
  for my $b (@matches) {
    next unless $b->{store} && !$b->{gp};
    push @{ $edge{key($b->{f}, $b->{p})} }, member($b->{m}) unless isPlatform($b->{f});
  }
}
sub member {  # a member as "member file:name"
  my ($loc) = @_;
  return 'member ' . (relOf($loc->[0]) // $loc->[0]) . ':' . declName($loc);
}
sub isPlatform {
  my ($loc) = @_;
  my $rel = relOf($loc->[0]);
  return defined $rel && $rel =~ m{^platform/};
}
# A parameter as "function/parameter"; Background's work parameters apart.
sub key {
  my ($fn, $param) = @_;
  my $rel = relOf($fn->[0]) // '';
  my $name = functionName($fn) . '/' . declName($param);
  return $rel eq 'platform/Background.h' ? "Background::$name" : $rel eq 'platform/Dispatch.h' ? "Dispatch::$name" : $name;
}

# Which parameters and members carry work to a worker, to a fixed point.
$inR{$_} = 1 for map { "Background::$_" } qw(run/work post/work runJob/work startOn/task);
# A callable that is also handed back to the GUI thread is an answer, even
# where a worker carries it there.
my $toGui = qr/^(?:Dispatch::|Background::(?:onMain\/|run\/done$|runJob\/done$|progressOnMain\/))/;
my %answer;
for (my $grew = 1; $grew;) {
  $grew = 0;
  for my $from (keys %edge) {
    next if $answer{$from} || !grep { /$toGui/ || $answer{$_} } @{ $edge{$from} };
    $answer{$from} = 1;
    $grew = 1;
  }
}
for (my $grew = 1; $grew;) {
  $grew = 0;
  for my $from (keys %edge) {
    next if $inR{$from} || $answer{$from} || !grep { $inR{$_} } @{ $edge{$from} };
    $inR{$from} = 1;
    $grew = 1;
  }
}
for my $call (@viewCalls) {
  my ($rel, $line, $key) = @$call;
  next unless isView($rel) && $inR{$key};
  finding($rel, $line, "a view hands work to a worker through $key (ask the engine for the operation)");
}
print STDERR map { "edge: $_ -> @{ $edge{$_} }\n" } sort keys %edge if $ENV{QEL_LAYERS_DEBUG};
print STDERR map { "carries work: $_\n" } sort grep { !/^Background::/ } keys %inR if $ENV{QEL_LAYERS_DEBUG};
exit $bad;
