# What the layer check's scripts share: which files are views, what a view
# may include and use, reading a file whole and its code without comments or
# strings.
package CheckLayers;
use strict;
use warnings;
use Exporter qw(import);
our @EXPORT_OK = qw(isView isPlatformPrivate slurp codeOf %viewPlatform %qtCore %viewStd %qtRefused);

# Which files are views: the pattern the build reads too.
my $viewFiles = do {
  my $file = (__FILE__ =~ s{[^/]*$}{}r || './') . '../cmake/view-files.regex';
  open(my $fh, '<', $file) or die "layers: cannot read $file: $!\n";
  my ($line) = grep { !/^#/ && /\S/ } <$fh>;
  chomp $line;
  qr/$line/;
};

# A path relative to src/.
sub isView {
  my ($path) = @_;
  return $path =~ $viewFiles;
}

# A header only platform/ may include: its name ends in "Private.h". A
# private header is how the platform keeps what its own files share out of
# everyone else's reach (the image readers' internals).
sub isPlatformPrivate {
  my ($path) = @_;
  return $path =~ m{^platform/(?:.*/)?\w*Private\.h$};
}

# The platform headers a view may reach, through any chain of our headers:
# the state it observes, bindings, answers handed to the GUI thread, the
# log, notifications, cancelling what it asked for and plain records. The
# rest of the platform opens files, starts processes or work, or asks the
# bus: views ask the engine's sessions and services for that.
our %viewPlatform = map { ("platform/$_.h" => 1) } qw(
  BackgroundAnswers Binding CancelToken Dispatch FileIdentity FileTagsNotices FolderPaths FrameBatch ImageFormats Log
  NotificationCenter Observable PendingNotices QuitGate ReferenceDate TrashRecord UserDefaults vision/VisionTypes
);

# The Qt Core classes a view may include and call: values, containers,
# objects, timers, models and animations. None opens a file, starts a
# process, reaches the network, makes a thread or waits. QFileInfo and QDir
# only take a path apart (%pathStrings in check-layers-symbols.pl).
our %qtCore = map { ($_ => 1) } qw(
  QAbstractAnimation QAbstractItemModel QAbstractListModel QAbstractTableModel QAnimationGroup QByteArray QByteArrayList
  QByteArrayView QCache QCalendar QChar QChildEvent QCollator QCoreApplication QDataStream QDate QDateTime QDir
  QEasingCurve QEvent QFileInfo QFlags QHash QItemSelection QItemSelectionModel QJsonArray QJsonDocument QJsonObject
  QJsonParseError QJsonValue QLatin1Char QLatin1String QLine QLineF QList QLocale QMap QMargins QMarginsF QMetaEnum
  QMetaMethod QMetaObject QMetaProperty QMetaType QMimeData QModelIndex QMultiHash QMultiMap QObject QPair
  QParallelAnimationGroup QPauseAnimation QPersistentModelIndex QPoint QPointF QPointer QPropertyAnimation QRect QRectF
  QRegularExpression QRegularExpressionMatch QScopeGuard QScopedPointer QSequentialAnimationGroup QSet QSharedPointer
  QSignalBlocker QSize QSizeF QSortFilterProxyModel QString QStringList QStringListModel QStringView QTime QTimeZone
  QTimer QTimerEvent QUrl QUrlQuery QUuid QVariant QVariantAnimation QVariantHash QVariantList QVariantMap QVector
  QWeakPointer Qt QtGlobal QtMath
);

# The standard headers a view may include.
our %viewStd = map { ($_ => 1) } qw(
  algorithm any array bitset chrono cmath compare concepts cstddef cstdint cstring deque functional initializer_list
  iterator limits list map memory numeric optional queue set span string string_view tuple type_traits
  unordered_map unordered_set utility variant vector
);

# Qt Gui and Widgets classes out of a view's reach: each reads or writes a
# file by its path or starts a program.
our %qtRefused = map { ($_ => 1) } qw(QDesktopServices QFileSystemModel QImageReader QImageWriter QMovie QPdfWriter
                                      QPicture QTextDocumentWriter);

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
