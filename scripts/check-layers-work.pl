#!/usr/bin/perl
# The text half of check-layers.sh: what the libraries' symbols cannot show,
# read from whole files (comments and strings blanked, so a call split over
# lines is still one call).
#  - outside platform/ nothing blocks on a queued call;
#  - a view runs no nested event loop: no exec() but a drag's, the modal
#    questions' and the folder picker's (ui/ModalAlert.cpp,
#    ui/FolderPicker.cpp) and the application's own (QApplication::exec in
#    app/QELApp.cpp) — a dialog's exec is a virtual call, which leaves no
#    symbol of its own;
#  - a view calls no engine function that runs whatever body it is handed on
#    a worker (a callable parameter that ends up in Background's work): views
#    ask for an operation.
# Arguments: the src folder, then the files to read (paths relative to it).
# Prints one line per finding; exits 1 when there is one. Required instead,
# it runs nothing: CheckLayers::Work::check(SRC, FILES) gives the findings.
package CheckLayers::Work;
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use CheckLayers qw(isView slurp codeOf);

my %loopHomes = map { ($_ => 1) } qw(ui/ModalAlert.cpp ui/FolderPicker.cpp);

sub lineAt { 1 + (substr($_[0], 0, $_[1]) =~ tr/\n//) }

# Top-level pieces of an argument list.
sub splitArgs {
  my ($args) = @_;
  my @parts;
  my ($depth, $cur) = (0, '');
  for my $c (split //, $args) {
    $depth++ if $c =~ /[(\[{<]/;
    $depth-- if $c =~ /[)\]}>]/;
    if ($c eq ',' && $depth == 0) { push @parts, $cur; $cur = ''; next }
    $cur .= $c;
  }
  push @parts, $cur if $cur =~ /\S/;
  return @parts;
}
my $balanced;
$balanced = qr/(?:[^()]++|\((??{$balanced})\))*+/;
my $braces;
$braces = qr/\{(?:[^{}]++|(??{$braces}))*+\}/;

# Engine functions that run whatever body they are handed: a parameter that
# is a callable of no arguments (or a template's type) ends up in the work of
# a Background call. Gives name => where.
sub runners {
  my ($code) = @_;
  my %runner;
  for my $file (sort keys %$code) {
    my $text = $code->{$file};
    next if $file =~ m{^platform/} || isView($file) || $text !~ /Background\s*::\s*(?:run|post|runJob)\b/;
    while ($text =~ /\b((?:\w+\s*::\s*)*\w+)\s*\(($balanced)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:<>]+\s*)?($braces)/g) {
      my ($name, $params, $body, $at) = ($1, $2, $3, $-[1]);
      next if $name =~ /^(?:if|for|while|switch|catch|return|sizeof|decltype)$/;
      my ($templ) = substr($text, 0, $at) =~ /template\s*<([^;{}]*)>[\w:<>,*&\s]*$/;
      my %typenames = map { $_ => 1 } (($templ // '') =~ /\b(?:typename|class)\s+(\w+)/g);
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
        my @spaces = $qualified =~ /::/ ? () : substr($text, 0, $at) =~ /\bnamespace\s+(\w+)\s*\{/g;
        $qualified = "$spaces[-1]::$qualified" if @spaces;
        $runner{ $qualified =~ s/^.*::(\w+::\w+)$/$1/r } = "src/$file:" . lineAt($text, $at);
      }
    }
  }
  return %runner;
}

sub check {
  my ($src, @files) = @_;
  my %code = map { ($_ => codeOf(slurp("$src/$_"))) } @files;
  my %runner = runners(\%code);
  my @findings;
  for my $file (sort @files) {
    next if $file =~ m{^platform/};
    my $text = $code{$file};
    while ($text =~ /\bBlockingQueuedConnection\b/g) {
      push @findings, "src/$file:" . lineAt($text, $-[0]) . ': blocks on a queued call (answer through Background)';
    }
    next unless isView($file);
    my %drags = map { ($_ => 1) } grep { defined } $text =~ /\b(\w+)\s*=\s*new\s+QDrag\b|\bQDrag\s*\*?\s*(\w+)\s*[=({;,)]/g;
    while ($text =~ /(?:\b(\w+)\s*(?:->|\.)\s*|\b(\w+)\s*::\s*)?\bexec\b/g) {
      my ($on, $class, $at) = ($1, $2, $-[0]);
      next if $loopHomes{$file} || ($on && $drags{$on}) || ($file eq 'app/QELApp.cpp' && ($class // '') eq 'QApplication');
      push @findings, "src/$file:" . lineAt($text, $at) . ': a view runs a nested event loop (exec: ask through ModalAlert or FolderPicker, or answer when the engine answers)';
    }
    for my $name (sort keys %runner) {
      my $re = join('\s*::\s*', map { quotemeta } split /::/, $name);
      while ($text =~ /\b$re\s*\(/g) {
        push @findings, "src/$file:" . lineAt($text, $-[0]) . ": a view starts work through $name ($runner{$name} runs any body it is handed: ask the engine for the operation)";
      }
    }
  }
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
