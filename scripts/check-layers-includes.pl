#!/usr/bin/perl
# The include half of check-layers.sh: which file may include which.
#  - our headers are included as "folder/File.h": no <...> form, no "..",
#    no "./" (any of them would hide the real folder from the checks below);
#  - the engine never includes a view nor a Qt Widgets header in any spelling;
#  - inside the engine, includes point down: platform, core, shared state
#    (state/), services, the subsystems;
#  - the platform's private headers (CheckLayers::isPlatformPrivate) are
#    included by platform/ alone;
#  - the views' kit (ui/) includes no other view, and only the shell
#    includes the shell;
#  - no two folders include each other, through any chain (a folder is a
#    top-level folder, its views/ folders apart; state/ on its own);
#  - a view includes only what a view may: views, the engine's headers
#    outside platform/ and the platform's on CheckLayers::%viewPlatform,
#    through any chain of our headers; Qt Gui, Widgets and Svg class headers
#    but CheckLayers::%qtRefused; the Qt Core classes of CheckLayers::%qtCore;
#    the standard headers of CheckLayers::%viewStd; nothing else.
# Arguments: the src folder, then the files to read (paths relative to it).
# QEL_QT_HEADERS names Qt's header folder (else qtpaths6 is asked).
# Prints one line per finding; exits 1 when there is one. Required instead,
# it runs nothing: CheckLayers::Includes::check(SRC, FILES) gives the
# findings.
package CheckLayers::Includes;
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use CheckLayers qw(isView isPlatformPrivate slurp %viewPlatform %qtCore %viewStd %qtRefused);

# What each engine layer may include (the subsystems: anything but a view).
my @allow = (
  ['platform/' => [qw(platform/)]],
  ['core/' => [qw(platform/ core/)]],
  ['state/' => [qw(platform/ core/ state/)]],
  ['services/' => [qw(platform/ core/ state/ services/)]],
);

# The Qt module a header belongs to ("QtWidgets/QLabel", "QLabel"): the
# folder of Qt's headers that holds it.
my (%moduleOf, @modules);
sub qtModule {
  my ($inc) = @_;
  return $1 if $inc =~ m{^(Qt\w+)/};
  return $moduleOf{$inc} if exists $moduleOf{$inc};
  if (!@modules) {
    my $root = $ENV{QEL_QT_HEADERS} || `qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null` =~ s/\s+$//r;
    @modules = (map({ "$root/$_" } qw(QtCore QtGui QtWidgets QtSvg)), grep { !m{/Qt(?:Core|Gui|Widgets|Svg)$} } glob("$root/Qt*"));
  }
  -e "$_/$inc" and return $moduleOf{$inc} = s{.*/}{}r for @modules;
  return $moduleOf{$inc} = '';
}
sub isWidgetHeader {
  my ($inc) = @_;
  return $inc =~ m{^QtWidgets(?:/|$)} || ($inc =~ /^Q\w+$/ && qtModule($inc) eq 'QtWidgets');
}
# Why a view may not include a system header ('' when it may).
sub refusedToView {
  my ($file, $inc) = @_;
  return $viewStd{$inc} ? '' : 'not among the standard headers a view may include' unless $inc =~ /^Q/;
  my ($module, $class) = $inc =~ m{^(?:(Qt\w+)/)?(Q\w*)$} or return 'a Qt header a view does not spell by its class';
  $module //= qtModule($class);
  return 'a whole Qt module' if $class eq $module;
  return $qtCore{$class} ? '' : 'not among the Qt Core classes a view may use' if $module eq 'QtCore';
  return "a header of $module, out of a view's reach" unless $module =~ /^Qt(?:Gui|Widgets|Svg)$/;
  return $qtRefused{$class} ? 'it reads or writes files by their path, or starts a program' : '';
}

# The folder a file counts in for circles: its top-level folder, with a
# subsystem's views apart from its engine (the views stand above every
# engine folder).
sub unitOf {
  my ($path) = @_;
  return '.' unless $path =~ m{/};
  my ($top) = $path =~ m{^([^/]+)};
  # A view in a folder whose other files are the engine's: its views count apart.
  return isView($path) && !isView("$top/x.cpp") ? "$top/views" : $top;
}
sub isShell { $_[0] =~ m{^app/[^/]+$} }

sub check {
  my ($src, @files) = @_;
  my %ours = map { $_ => 1 } grep { /\.h$/ } @files;
  my (@findings, %edge, %units, %includes, %line);
  my $report = sub { push @findings, $_[0] };
  for my $file (sort @files) {
    my $num = 0;
    for my $line (split /\n/, slurp("$src/$file")) {
      $num++;
      next unless $line =~ /^\s*#\s*include\s*([<"])([^>"]*)[>"]/;
      my ($angle, $inc) = ($1 eq '<', $2);
      my $where = "src/$file:$num: ";
      if ($inc =~ m{(?:^|/)\.\.?/}) { $report->("$where\"$inc\": write our headers from src/, without . or .."); next }
      if ($angle && $ours{$inc}) { $report->("$where<$inc>: our headers are included with quotes"); next }
      if (!isView($file) && isWidgetHeader($inc)) { $report->("$where<$inc>: a widget header in the engine"); next }
      if (!$ours{$inc}) {
        my $why = isView($file) && !$angle ? "not a header of ours" : isView($file) ? refusedToView($file, $inc) : '';
        $report->("$where<$inc>: $why") if $why;
        next;
      }
      push @{ $includes{$file} }, $inc;
      $line{"$file\0$inc"} //= $num;
      if (!isView($file) && isView($inc)) { $report->("${where}includes the view \"$inc\" from the engine"); next }
      if (isPlatformPrivate($inc) && $file !~ m{^platform/}) {
        $report->("${where}includes \"$inc\", a header private to platform/ (ask for what it serves through its public header)");
        next;
      }
      my ($rule) = map { $_->[1] } grep { index($file, $_->[0]) == 0 } @allow;
      if ($rule && !grep { index($inc, $_) == 0 } @$rule) { $report->("${where}includes \"$inc\" (a higher layer)"); next }
      if ($file =~ m{^ui/} && isView($inc) && $inc !~ m{^ui/}) { $report->("${where}the views' kit includes the view \"$inc\""); next }
      if (isShell($inc) && !isShell($file) && $file ne 'main.cpp') { $report->("${where}includes the shell \"$inc\""); next }
      my ($from, $to) = (unitOf($file), unitOf($inc));
      next if $from eq $to || $from eq '.';
      $edge{$from}{$to} //= "${where}includes \"$inc\"";
      $units{$from} = $units{$to} = 1;
    }
  }

  # The engine headers views reach, through any chain, and which platform
  # headers they bring: each must be one a view may reach.
  my %reached;
  my @todo = map { @{ $includes{$_} // [] } } grep { isView($_) } sort keys %includes;
  while (defined(my $h = shift @todo)) {
    next if isView($h) || $reached{$h}++;
    push @todo, @{ $includes{$h} // [] } unless $h =~ m{^platform/} && !$viewPlatform{$h};
  }
  for my $file (sort grep { isView($_) || ($reached{$_} && !($_ =~ m{^platform/} && !$viewPlatform{$_})) } keys %includes) {
    for my $inc (grep { m{^platform/} && !$viewPlatform{$_} } @{ $includes{$file} }) {
      $report->("src/$file:" . $line{"$file\0$inc"} . ": includes \"$inc\"" . (isView($file) ? '' : ' in a header views include')
                . ": out of a view's reach (it opens files, starts work or a program, or waits: ask the engine)");
    }
  }

  # Which folders reach which (Warshall), then every edge that closes a circle.
  my %reach = map { my $from = $_; ($from => { map { $_ => 1 } keys %{ $edge{$from} } }) } keys %edge;
  for my $m (keys %units) {
    for my $i (keys %units) {
      next unless $reach{$i}{$m};
      $reach{$i}{$_} = 1 for keys %{ $reach{$m} // {} };
    }
  }
  for my $from (sort keys %edge) {
    for my $to (sort keys %{ $edge{$from} }) {
      $report->("$edge{$from}{$to} — a circle: $to leads back to $from") if $reach{$to}{$from};
    }
  }
  return @findings;
}

unless (caller) {
  my ($src, @files) = @ARGV;
  -d $src or die "no folder $src\n";
  my @found = check($src, @files);
  print map { "$_\n" } @found;
  print "layers: every include points down and views include what a view may\n" unless @found;
  exit(@found ? 1 : 0);
}
1;
