# What the layer check's scripts share: which files are views, which headers
# are the platform's own, reading a file whole and its code without comments
# or strings.
package CheckLayers;
use strict;
use warnings;
use Exporter qw(import);
our @EXPORT_OK = qw(isView isPlatformPrivate slurp codeOf);

# A path relative to src/.
sub isView {
  my ($path) = @_;
  return $path =~ m{^(browse|ui)/} || $path =~ m{(^|/)views/} || $path =~ m{^app/[^/]+$} || $path eq 'main.cpp';
}

# A header only platform/ may include: its name ends in "Private.h". A
# private header is how the platform keeps what its own files share out of
# everyone else's reach (the image readers' internals).
sub isPlatformPrivate {
  my ($path) = @_;
  return $path =~ m{^platform/(?:.*/)?\w*Private\.h$};
}

sub slurp {
  my ($path) = @_;
  open(my $fh, '<', $path) or return '';
  local $/;
  my $text = <$fh>;
  close $fh;
  return $text;
}

# Comments, string and character literals (raw ones too) and preprocessor
# lines blanked with spaces: every line and column stays where it was.
sub codeOf {
  my ($text) = @_;
  my $blank = sub { $_[0] =~ s/[^\n]/ /gr };
  $text =~ s{(//[^\n]*|/\*.*?\*/)|R"([^(\s]{0,16})\((.*?)\)\2"|"((?:\\.|[^"\\\n])*)"|'((?:\\.|[^'\\\n])*)'}{
    defined $1 ? $blank->($1) : defined $3 ? 'R"' . $blank->("$2($3)$2") . '"' : defined $4 ? '"' . $blank->($4) . '"' : "'" . $blank->($5) . "'"
  }gse;
  $text =~ s{^([ \t]*#[^\n]*)}{$blank->($1)}gem;
  return $text;
}

1;
