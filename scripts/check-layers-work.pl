#!/usr/bin/perl
# The work half of check-layers.sh: how work leaves the GUI thread, read from
# whole files (comments and strings blanked, so a call split over lines is
# still one call). Arguments: the src folder, then the files to read (paths
# relative to it). Prints one line per finding; exits 1 when there is one.
# Required instead, it runs nothing: CheckLayers::Work::check(SRC, FILES)
# gives the findings (the layer check's own test runs it on many trees).
package CheckLayers::Work;
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use CheckLayers qw(isView slurp codeOf);

# Files outside platform/ that may include a thread header: each needs a
# pool's own members (a lane's waits) or QThread's questions (how many cores,
# which thread is this). New code takes its lanes from WorkerPools or
# Background::OwnedPool and includes none of them.
my %threadHeaderAllowed = map { $_ => 1 } qw(
  analysis/pose/panel/PosePanelExport.cpp
  analysis/vision/BoardComposer.cpp
  analysis/vision/CreativeClassifier.cpp
  analysis/vision/VisionIndexService.cpp
  analysis/vision/WatermarkAppIDReader.cpp
  flow/FlowFolderLoader.cpp
  flow/cards/FoldCardTrash.cpp
  flow/dirmap/FlowMapState.cpp
  hotkeys/HotkeyDispatcher.cpp
  report/AssistantReportData.cpp
  report/AssistantReportFile.cpp
  repertoire/FavPNGThumbnails.cpp
  roll/client/CoverImageLoader.cpp
  roll/client/RollBinding.cpp
  roll/client/RollIndexImages.cpp
  roll/client/RollSynToCosAction.cpp
  roll/session/RollListActions.cpp
  roll/session/RollSyncState.cpp
  services/culling/CullingOperations.cpp
  services/files/FileActionWorker.cpp
  services/images/PreviewDecoder.cpp
  services/images/RotationQueue.cpp
  services/images/ThumbnailService.cpp
  services/navigation/CreativeProjectRecognizer.cpp
  tools/MergeFolders.cpp
  tools/RawCleanup.cpp
  tools/RawPick.cpp
  tools/SplitTool.cpp
);

sub lineAt {
  my ($text, $offset) = @_;
  return 1 + (substr($text, 0, $offset) =~ tr/\n//);
}

# Top-level pieces of an argument list.
sub splitArgs {
  my ($args) = @_;
  my @parts;
  my ($depth, $cur) = (0, '');
  for my $c (split //, $args) {
    $depth++ if $c =~ /[(\[{<]/;
    $depth-- if $c =~ /[)\]}>]/;
    if ($c eq ',' && $depth == 0) { push @parts, $cur; $cur = ''; next; }
    $cur .= $c;
  }
  push @parts, $cur if $cur =~ /\S/;
  return @parts;
}

my $balanced;
$balanced = qr/(?:[^()]++|\((??{$balanced})\))*+/;
my $braces;
$braces = qr/\{(?:[^{}]++|(??{$braces}))*+\}/;

my @findings;
sub report {
  my ($file, $line, $why) = @_;
  push @findings, "src/$file:$line: $why";
}

# Work started by hand, with what to say about it.
my @handStarted = (
  [qr/QThreadPool\s*::\s*globalInstance/, "Qt's shared pool (name a lane: WorkerPools or Background::OwnedPool)"],
  [qr/\bQtConcurrent\b/, 'work started by hand (use Background)'],
  [qr/\bBlockingQueuedConnection\b/, 'work started by hand (use Background)'],
  [qr/\bstd\s*::\s*(?:j?thread|async)\b/, 'work started by hand (use Background)'],
  [qr/\bpthread_create\b/, 'work started by hand (use Background)'],
  [qr/\bQThread\s*::\s*create\b/, 'work started by hand (use Background)'],
  [qr/\bQRunnable\b/, 'work started by hand (use Background)'],
  # A pool or a thread held by value, made, or derived from (pointers to a
  # lane and QThread's static questions are fine).
  [qr/\bQThread(?:Pool)?\b(?!\s*(?:[*&]|::))/, 'work started by hand (use Background)'],
  # A start on anything named like a lane, or of a lambda or new runnable on anything.
  [qr/\b\w*(?:[Pp]ool|[Ll]ane|[Ww]orkers?|[Qq]ueue)\s*(?:\(\s*\))?\s*(?:(?:\.|->)\s*get\s*\(\s*\)\s*)?(?:->|\.)\s*(?:start|tryStart|startOnReservedThread)\s*\(/,
   'work started by hand (use Background)'],
  [qr/(?:->|\.)\s*(?:start|tryStart)\s*\(\s*(?:\[|std\s*::\s*move\s*\(|new\s)/, 'work started by hand (use Background)'],
  [qr/\bBackground\s*::\s*(?:run|post|runJob|startOn)\s*\(\s*(?:nullptr|NULL|0|\{\s*\})\s*[,)]/,
   'a null pool (name a lane: WorkerPools or Background::OwnedPool)'],
);
my $threadInclude =
  qr/^[ \t]*#[ \t]*include[ \t]*[<"]((?:QtCore\/|QtConcurrent\/)?(?:QThreadPool|QThread|QRunnable|QtConcurrent\w*|qthreadpool\.h|qthread\.h|qrunnable\.h)|QtCore|thread|pthread\.h)[>"]/m;

sub check {
  my ($src, @files) = @_;
  @findings = ();
  my (%raw, %code);
  for my $file (@files) {
    $raw{$file} = slurp("$src/$file");
    $code{$file} = codeOf($raw{$file});
  }

  # Engine functions that run whatever body they are handed: a parameter that
  # is a callable of no arguments (or a template's type) ends up in the work
  # of a Background call. Views ask for operations, never for such a runner.
  my %runner;
  for my $file (@files) {
    next if $file =~ m{^platform/} || isView($file);
    my $text = $code{$file};
    next unless $text =~ /Background\s*::\s*(?:run|post|runJob)\b/;
    while ($text =~ /\b((?:\w+\s*::\s*)*\w+)\s*\(($balanced)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:<>]+\s*)?($braces)/g) {
      my ($name, $params, $body, $at) = ($1, $2, $3, $-[1]);
      next if $name =~ /^(?:if|for|while|switch|catch|return|sizeof|decltype)$/;
      my ($templ) = substr($text, 0, $at) =~ /template\s*<([^;{}]*)>[\w:<>,*&\s]*$/;
      $templ //= '';
      my %typenames = map { $_ => 1 } ($templ =~ /\b(?:typename|class)\s+(\w+)/g);
      my @bodyParams;
      for my $p (splitArgs($params)) {
        $p =~ s/=.*//s;
        next unless $p =~ /^\s*(.*?)\s*\b(\w+)\s*$/s;
        my ($type, $pname) = ($1, $2);
        (my $bare = $type) =~ s/\b(?:const|volatile)\b|[&*\s]//g;
        push @bodyParams, $pname if $type =~ /std\s*::\s*function\s*<[^()]*\(\s*\)\s*>/ || $typenames{$bare};
      }
      next unless @bodyParams;
      while ($body =~ /Background\s*::\s*(run|post|runJob)\s*\(($balanced)\)/g) {
        my ($how, @args) = ($1, splitArgs($2));
        my $work = $args[$how eq 'post' ? 1 : $how eq 'run' ? 2 : 4] // '';
        next unless grep { $work =~ /\b\Q$_\E\b/ } @bodyParams;
        my $qualified = $name =~ s/\s+//gr;
        if ($qualified !~ /::/) {
          my $before = substr($text, 0, $at);
          my @spaces = $before =~ /\bnamespace\s+(\w+)\s*\{/g;
          $qualified = "$spaces[-1]::$qualified" if @spaces;
        }
        $qualified =~ s/^.*::(\w+::\w+)$/$1/;
        $runner{$qualified} = "src/$file:" . lineAt($text, $at);
      }
    }
  }

  for my $file (@files) {
    next if $file =~ m{^platform/};
    my ($raw, $text) = ($raw{$file}, $code{$file});
    while ($raw =~ /$threadInclude/g) {
      my ($header, $at) = ($1, $-[0]);
      # QtConcurrent starts work on Qt's shared pool: no file may include it.
      next if $threadHeaderAllowed{$file} && $header !~ /^QtConcurrent/;
      report($file, lineAt($raw, $at), "includes <$header> (work leaves through Background; lanes come from WorkerPools)");
    }
    for my $rule (@handStarted) {
      my ($re, $why) = @$rule;
      while ($text =~ /$re/g) {
        my $at = $-[0];
        # A forward declaration names the type without holding one.
        next if substr($text, 0, $at) =~ /\bclass\s*$/;
        report($file, lineAt($text, $at), $why);
      }
    }
    next unless isView($file);
    while ($text =~ /\b(?:Background\s*::\s*(?:run|runJob|post|startOn)\b|WorkerPools\s*::|QThreadPool\b|OwnedPool\b)/g) {
      report($file, lineAt($text, $-[0]), 'a view starts work (ask the engine)');
    }
    for my $name (sort keys %runner) {
      my $re = join('\s*::\s*', map { quotemeta } split /::/, $name);
      while ($text =~ /\b$re\s*\(/g) {
        report($file, lineAt($text, $-[0]), "a view starts work through $name ($runner{$name} runs any body it is handed: ask the engine for the operation)");
      }
    }
  }
  print STDERR map { "runner: $_ ($runner{$_})\n" } sort keys %runner if $ENV{QEL_LAYERS_DEBUG};
  return @findings;
}

unless (caller) {
  my ($src, @files) = @ARGV;
  -d $src or die "no folder $src\n";
  my @found = check($src, @files);
  print map { "$_\n" } @found;
  exit(@found ? 1 : 0);
}
1;
