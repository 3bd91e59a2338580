# What the layer check's scripts share: which files are views, and reading
# a file whole.
package CheckLayers;
use strict;
use warnings;
use Exporter qw(import);
our @EXPORT_OK = qw(isView slurp);

# A path relative to src/.
sub isView {
  my ($path) = @_;
  return $path =~ m{^(browse|ui)/} || $path =~ m{(^|/)views/} || $path =~ m{^app/[^/]+$} || $path eq 'main.cpp';
}

sub slurp {
  my ($path) = @_;
  open(my $fh, '<', $path) or return '';
  local $/;
  my $text = <$fh>;
  close $fh;
  return $text;
}

1;
