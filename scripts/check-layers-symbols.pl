#!/usr/bin/perl
# The symbol half of check-layers.sh: what the compiled code calls, read from
# the build's libraries (nm), whatever the spelling that led there (an alias,
# a macro, an inline helper of a header, a function pointer).
#  - a view's code (libqelviews.a) calls what is ours, Qt Gui, Widgets and
#    Svg but the members that read or write a file by its path, ask through a
#    dialog of their own or run events nested (@refused), the Qt Core classes
#    of CheckLayers::%qtCore (QFileInfo and QDir: taking a path apart,
#    $pathStrings), the C library's memory, string and maths functions and
#    the language's runtime ($cRuntime), and the standard library's
#    containers, strings and exceptions ($stdAllowed); no other Qt module.
#    Our own functions that block (the engine's and the platform's) refuse
#    the GUI thread where they run (platform/Blocking.h), whoever calls them;
#  - the engine's code (libqelengine.a) makes no thread and starts no pool's
#    work: that is platform/'s (Background), a library of its own.
# A finding is named by the file and line its debug information gives (else
# by its object). Arguments: the src folder, the build folder. Prints one
# line per finding; exits 1 when there is one, 2 when it cannot run.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use Cwd qw(realpath);
use File::Find;
use File::Temp qw(tempfile);
use CheckLayers qw(%qtCore %qtRefused);

my ($srcArg, $build) = @ARGV;
my $src = realpath($srcArg) or die "no folder $srcArg\n";
my %lib = map { ($_ => "$build/lib$_.a") } qw(qelviews qelengine);
for (values %lib) {
  next if -e $_;
  print "layers: no $_ (build the libraries first: cmake --build BUILD --target qelviews)\n";
  exit 2;
}

# Qt's headers (QEL_QT_HEADERS, else where qtpaths6 says), to tell a class's module.
my $qtRoot = $ENV{QEL_QT_HEADERS} || `qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null` =~ s/\s+$//r;
my @modules = (qw(QtCore QtGui QtWidgets QtSvg), grep { !/^Qt(?:Core|Gui|Widgets|Svg)$/ } map { s{.*/}{}r } glob("$qtRoot/Qt*"));
my %moduleOf;
sub qtModule {
  my ($class) = @_;
  return $moduleOf{$class} if defined $moduleOf{$class};
  -e "$qtRoot/$_/$class" and return $moduleOf{$class} = $_ for @modules;
  return $moduleOf{$class} = '';
}

# Which C functions, besides the runtime's, a view may call: memory,
# strings and maths.
my $cRuntime = qr/^(?:mem(?:cpy|move|set|cmp|chr)|str(?:len|cmp|ncmp|chr|rchr|str)|__cxa_\w+|_Unwind_Resume|__gxx_personality_v0
  |__dynamic_cast|__dso_handle|__tls_get_addr|__libc_single_threaded|__stack_chk_fail|_GLOBAL_OFFSET_TABLE_|__assert_fail
  |qt_version_tag|qVersion|(?:a?(?:sin|cos|tan)h?|atan2|ceil|floor|l?l?round|l?l?rint|nearbyint|trunc|fmod|fabs|hypot|pow|sqrt
  |cbrt|exp2?|expm1|log(?:2|10|1p)?|sincos|fmin|fmax|copysign|modf|frexp|ldexp)f?)$/x;
# What a sanitizer's or fuzzer's instrumentation calls (its runtime's own
# functions and sections; the dynamic type check's type_info of type_info),
# never a call the code spells.
my $instrumentation = qr/^(?:__(?:asan|ubsan|lsan|tsan|msan|hwasan|sanitizer|sancov)_\w+|__(?:start|stop)___sancov_\w+|_ZTISt9type_info)$/;
my $stdAllowed = qr/^(?:std::(?:_Rb_tree_|__detail::|__throw_|(?:__cxx11::)?basic_string|exception|bad_\w+|nothrow|_Hash_bytes
  |_Fnv_hash_bytes|(?:__cxx11::)?_List_node_base|_Sp_|__shared_count|terminate|__glibcxx_assert_fail|(?:runtime|logic)_error
  |out_of_range|invalid_argument|length_error|allocator\b|__new_allocator)|__cxxabiv1::|__gnu_cxx::|operator (?:new|delete))/x;
# Internals of Qt Core's templates and values.
my %qtCoreInternal = map { ($_ => 1) } qw(QArrayData QtPrivate QtSharedPointer QHashSeed QObjectData QListData
  QMetaTypeInterface QAnyStringView QtMetaTypePrivate QBindingStorage QPropertyBindingData QtMetaContainerPrivate
  QMetaContainer QMetaSequence QMetaAssociation QPartialOrdering QStringConverter QBasicTimer QMessageLogger);
# QFileInfo and QDir only as names of paths.
my $pathStrings = qr/^(?:QFileInfo::(?:QFileInfo\((?:QString\sconst&|QFileInfo\sconst&)?\)|(?:~QFileInfo|operator=|fileName
  |baseName|completeBaseName|suffix|completeSuffix|path|filePath|absoluteFilePath|absolutePath|dir|isRelative|isAbsolute)\()
  |QDir::(?:QDir\(QString\sconst&\)|(?:~QDir|operator=|cleanPath|filePath|absoluteFilePath|relativeFilePath|dirName|path
  |absolutePath|homePath|toNativeSeparators|fromNativeSeparators|separator|isRelativePath|isAbsolutePath)\())/x;
# Members of the classes a view may use that it may not call: each reads or
# writes a file by its path, runs events nested or asks through a dialog's
# own loop (ModalAlert and FolderPicker ask). A picture of the program's own
# resources is made in ui/Icons.cpp, where every path begins ":/".
my @refused = (
  [qr/^(QIcon|QPixmap|QImage|QBitmap|QSvgRenderer)::\1\((?:QString\sconst&|char\sconst\*,\schar\sconst\*)
    |^(?:QIcon::addFile|QPixmap::load|QImage::load|QSvgRenderer::load)\(QString/x,
   'ui/Icons.cpp', 'a picture read from a path'],
  [qr/^(?:Q(?:Image|Pixmap)::save\(QString|QTextBrowser::setSource\(|QFontDatabase::addApplicationFont\(
    |Q(?:Abstract)?FileIconProvider::icon\(QFileInfo)/x, '', 'a file read or written by its path'],
  [qr/^(?:QMessageBox::(?:information|warning|critical|question|about|aboutQt)|Q(?:File|Input)Dialog::get\w+|QColorDialog::getColor
    |QFontDialog::getFont)\(/x, '', "a dialog's own question (ask through ModalAlert or FolderPicker)"],
  [qr/^QCoreApplication::processEvents\(/, '', 'events run nested'],
);
# What makes a thread or starts a pool's work.
my $startsWork = qr/^(?:QThreadPool::(?:QThreadPool|start|tryStart|startOnReservedThread|globalInstance)\(|QThread::(?:QThread|start
  |create\w*)\(|(?:typeinfo for |vtable for )?QRunnable\b|std::thread::_M_start_thread|std::jthread|pthread_create$|QtConcurrent::)/x;

# Each member's undefined symbols, mangled and demangled.
sub undefinedIn {
  my ($archive) = @_;
  my %refs;
  for (`nm -A -u --no-sort $archive`) {
    next unless /^[^:]+:([^:]+):\s+[Uw]\s+(\S+)$/;
    $refs{$1}{$2} = 1;
  }
  return \%refs;
}
my %views = %{ undefinedIn($lib{qelviews}) };
my %engine = %{ undefinedIn($lib{qelengine}) };
my @mangled = sort { $a cmp $b } keys %{ { map { %$_ } values(%views), values(%engine) } };
my %demangled;
{
  my ($list, $listed) = tempfile('qel-layers-XXXXXX', TMPDIR => 1, UNLINK => 1);
  print $list map { "$_\n" } @mangled;
  close $list;
  my @plain = `c++filt < "$listed"`;
  chomp @plain;
  @demangled{@mangled} = @plain;
}

# A demangled name without what says which kind of symbol it is, and its
# first part (the class, namespace or function).
sub bare { $_[0] =~ s/^(?:typeinfo(?: name)? for|vtable for|VTT for|construction vtable for \S+ in|guard variable for|(?:non-)?virtual thunk to|TLS (?:init|wrapper) function for) //r }
sub head {
  my ($name) = @_;
  my ($out, $depth) = ('', 0);
  for my $c (split //, $name) {
    $depth++ if $c eq '<' || $c eq '(';
    $depth-- if $c eq '>' || $c eq ')';
    last if $depth == 0 && ($c eq ':' || $c eq '(') && $out ne '' && $out ne 'operator';
    $out .= $c if $depth == 0 && $c ne '>' && $c ne ')';
  }
  return $out =~ s/\s+$//r;
}

# Why a view may not call a symbol: [why, home] or nothing.
sub refusedToView {
  my ($mangled) = @_;
  my $name = bare($demangled{$mangled} // $mangled);
  return if $mangled =~ $instrumentation;
  return $name =~ $cRuntime ? undef : ['a C function a view may not call', ''] if $mangled !~ /^_Z/;
  return [$_->[2], $_->[1]] for grep { $name =~ $_->[0] } @refused;
  return if $name =~ /::exec\(/;  # the text half: nested loops
  my $first = head($name);
  return $name =~ $stdAllowed ? undef : ['a standard facility a view may not use', ''] if $first =~ /^(?:std|__gnu_cxx|__cxxabiv1)$/;
  return unless $first =~ /^Q/;
  return if $qtCoreInternal{$first};
  my $module = qtModule($first);
  return unless $module;  # one of ours (the include half says which of ours a view may reach)
  return ["$first belongs to $module, out of a view's reach", ''] unless $module =~ /^Qt(?:Core|Gui|Widgets|Svg)$/;
  return ["$first reads or writes files by their path, or starts a program", ''] if $qtRefused{$first};
  return unless $module eq 'QtCore';
  return ["$first is not among the Qt Core classes a view may use", ''] unless $qtCore{$first};
  return ["$first asks the disk", ''] if $first =~ /^Q(?:FileInfo|Dir)$/ && $name !~ $pathStrings;
  return;
}

# The object files of an archive's members, to read their line tables.
my %objects;
for my $target (qw(qelviews qelengine)) {
  my $dir = "$build/CMakeFiles/$target.dir";
  find(sub { push @{ $objects{"lib$target.a"}{$_} }, $File::Find::name if /\.o$/ }, $dir) if -d $dir;
}
# The places in a member that use each of some symbols: "file:line" by its
# debug information, the innermost inlined call in our files. A use inside
# code the compiler made for a template (the lines of a header alone) is named
# where that code is called, up to where our code calls it.
sub placesOf {
  my ($archive, $member, $wanted) = @_;
  my %at;
  for my $object (@{ $objects{$archive}{$member} // [] }) {
    my $batchName = $object =~ s{^.*/|\.o$}{}gr;
    my ($section, %uses, %functions);
    for (`objdump -r $object`) {
      if (/^RELOCATION RECORDS FOR \[(.*)\]:/) { $section = $1; next }
      push @{ $uses{$2} }, [$section, hex $1] if /^([0-9a-f]+)\s+\S+\s+(\S+?)(?:[-+]0x[0-9a-f]+)?$/ && $section !~ /debug|eh_frame/;
    }
    my %look = map { ($_ => $_) } keys %$wanted;  # symbol looked for => what it stands for
    my %seen;
    for my $depth (1 .. 16) {
      my (%bySection, %next);
      for my $sym (keys %look) { push @{ $bySection{ $_->[0] }{ $_->[1] } }, $look{$sym} for @{ $uses{$sym} // [] } }
      for my $sec (sort keys %bySection) {
        my @off = sort { $a <=> $b } keys %{ $bySection{$sec} };
        my ($current, %found);
        for (`addr2line -e $object -j $sec -i -a @{[map { sprintf '0x%x', $_ } @off]} 2>/dev/null`) {
          chomp;
          if (/^0x([0-9a-f]+)$/) { $current = hex $1; next }
          next if !defined $current || $found{$current};
          # A file compiled alone is named as addr2line names it; a batch's
          # own name stands for its table's first file.
          my $named = s/ \(discriminator \d+\)//r;
          my $place = relative($named) // relative($named =~ s{^(.*/)?\Q$batchName\E:}{firstFileOf($object) . ':'}er) // next;
          $found{$current} = 1;
          push @{ $at{$_} }, $place for @{ $bySection{$sec}{$current} };
        }
        my @left = grep { !$found{$_} } @off or next;
        # The function each use left is in, and where it is called from.
        if (!%functions) {
          for (`objdump -t $object`) { push @{ $functions{$3} }, [hex $1, hex $4, $5] if /^([0-9a-f]+)\s+(\S+\s+)*F\s+(\S+)\s+([0-9a-f]+)\s+(\S+)$/ }
          my $in;
          for (`objdump -d --no-show-raw-insn $object`) {
            $in = $1 if /^Disassembly of section (\S+):/;
            push @{ $uses{$2} }, [$in, hex $1] if /^\s*([0-9a-f]+):\s+call\S*\s+[0-9a-f]+ <([^+>]+)(?:\+0x0)?>/;
          }
        }
        for my $off (@left) {
          my ($fn) = grep { $_->[0] <= $off && $off < $_->[0] + $_->[1] } @{ $functions{$sec} // [] };
          $next{ $fn->[2] } = $_ for $fn && !$seen{ $fn->[2] }++ ? @{ $bySection{$sec}{$off} } : ();
        }
      }
      last unless %next;
      %look = %next;
    }
  }
  return \%at;
}
# The file a line table's entry 1 names: binutils' addr2line names that
# entry's lines after the unit itself when clang wrote the table (a batch's
# included files; a file compiled alone, its first header, whose lines then
# pass for the file's own: the line is taken as the file's when it has it).
# gcc's tables it reads right, and a file compiled alone is named as it says.
my %firstFile;
sub firstFileOf {
  my ($object) = @_;
  return $firstFile{$object} //= do {
    my (%dirs, $found, $table);
    open(my $fh, '-|', 'readelf', '--debug-dump=line', $object) or die "readelf: $!\n";
    while (<$fh>) {
      $table = $1 if /^ The (Directory|File Name) Table/;
      next unless $table && /^\s+(\d+)\s+(?:(\d+)\s+)?(?:\([^)]*\):\s*)?(\S.*?)\s*$/;
      my ($entry, $dir, $name) = ($1, $2, $3);
      if ($table eq 'Directory') {
        # A folder named relative to the unit's own (entry 0).
        $dirs{$entry} = $name =~ m{^/} || !defined $dirs{0} ? $name : "$dirs{0}/$name";
      } elsif ($entry == 1 && defined $dir) {
        $found = $name =~ m{^/} ? $name : ($dirs{$dir} // '') . "/$name";
        last;
      }
    }
    close $fh;
    $found // '';
  };
}
# A place relative to src/ (the line tables may name another checkout); none
# when the line is not in the file: a line table read wrongly (a header's
# line put on one of ours) names a line past its end, and the frame that
# called it is taken instead.
my %linesIn;
sub relative {
  my ($place) = @_;
  my ($file, $line) = $place =~ /^(.*):(\d+|\?)$/ or return undef;
  return undef if $file eq '??';
  my @parts = split m{/}, $file;
  for my $i (0 .. $#parts) {
    next unless $parts[$i] eq 'src';
    my $rel = join('/', @parts[$i + 1 .. $#parts]);
    next unless -e "$src/$rel";
    $linesIn{$rel} //= CheckLayers::slurp("$src/$rel") =~ tr/\n//;
    return $line eq '?' || ($line >= 1 && $line <= $linesIn{$rel}) ? "$rel:$line" : undef;
  }
  return undef;
}

my $bad = 0;
my %said;
sub say {
  my ($where, $why) = @_;
  return if $said{"$where\0$why"}++;
  print "$where: $why\n";
  $bad = 1;
}
sub judge {
  my ($archive, $refs, $judgeOne, $prefix) = @_;
  for my $member (sort keys %$refs) {
    my %why = map { my $r = $judgeOne->($_); $r ? ($_ => $r) : () } keys %{ $refs->{$member} };
    next unless %why;
    my $at = placesOf($archive, $member, \%why);
    for my $sym (sort keys %why) {
      my ($why, $home) = @{ $why{$sym} };
      my $what = bare($demangled{$sym} // $sym) =~ s/\).*$/)/r;
      my @places = @{ $at->{$sym} // [] };
      # Without line tables (a build without debug information) a use in the
      # home's own batch cannot be told from its neighbours': let through.
      my $homeBatch = $home && grep { m{\Q$home\E\.o$} || CheckLayers::slurp(s/\.o$//r) =~ m{/src/\Q$home\E"} }
                                     @{ $objects{$archive}{$member} // [] };
      say("$archive($member)", "$prefix$why ($what)") unless @places || $homeBatch;
      say("src/$_", "$prefix$why ($what)") for grep { !$home || !/^\Q$home\E:/ } @places;
    }
  }
}
judge('libqelviews.a', \%views, \&refusedToView, 'a view calls ');
judge('libqelengine.a', \%engine, sub {
  my $name = bare($demangled{ $_[0] } // $_[0]);
  return $name =~ $startsWork ? ['what makes a thread or starts work by hand (use Background)', ''] : undef;
}, 'the engine calls ');
print "layers: views call what a view may, and the engine starts no work of its own\n" unless $bad;
exit $bad;
