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
#    top-level folder, its views/ folders apart; state/ on its own).
# Arguments: the src folder, then the files to read (paths relative to it).
# Prints one line per finding; exits 1 when there is one. Required instead,
# it runs nothing: CheckLayers::Includes::check(SRC, FILES) gives the
# findings.
package CheckLayers::Includes;
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use CheckLayers qw(isView isPlatformPrivate slurp);

# What each engine layer may include (the subsystems: anything but a view).
my @allow = (
  ['platform/' => [qw(platform/)]],
  ['core/' => [qw(platform/ core/)]],
  ['state/' => [qw(platform/ core/ state/)]],
  ['services/' => [qw(platform/ core/ state/ services/)]],
);
my $widgetHeader = qr{^(?:QtWidgets(?:/|$)|Q(?:Widget|Application|MessageBox|Dialog|FileDialog|Label|PushButton|AbstractScrollArea|ScrollArea|LineEdit|[HV]?BoxLayout|GridLayout|Menu|Style)$)};

# The folder a file counts in for circles: its top-level folder, with a
# subsystem's views apart from its engine (the views stand above every
# engine folder).
sub unitOf {
  my ($path) = @_;
  return '.' unless $path =~ m{/};
  my ($top) = $path =~ m{^([^/]+)};
  return $path =~ m{(^|/)views/} && $top !~ /^(?:browse|ui|app)$/ ? "$top/views" : $top;
}
sub isShell { $_[0] =~ m{^app/[^/]+$} }

sub check {
  my ($src, @files) = @_;
  my %ours = map { $_ => 1 } grep { /\.h$/ } @files;
  my (@findings, %edge, %units);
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
      if (!isView($file) && $inc =~ $widgetHeader) { $report->("$where<$inc>: a widget header in the engine"); next }
      next unless $ours{$inc};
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
  print "layers: every include points down\n" unless @found;
  exit(@found ? 1 : 0);
}
1;
