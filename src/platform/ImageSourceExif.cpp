/*
 * Supplies camera metadata and embedded pictures to ImageSource. Values come from one of two
 * holders: exivImage() opens the file through exiv2 on first need and keeps the result, while for
 * HEIF exifData() hands out the block that openHeif() parsed. Properties, single metadata values
 * and embedded previews are all looked up in these holders. Exceptions thrown by exiv2 are caught
 * here, so callers see absent values or a shorter list instead.
 */
#include <QFile>

#include "platform/Blocking.h"

#include "platform/ImageSourcePrivate.h"

// EXIF, XMP and IPTC values and embedded previews through exiv2.

namespace {

// An absent tag and one without values both give an empty string, which exifDate() then turns into
// no date.
std::string exifString(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() == 0) return {};
  std::string s = it->toString();
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

std::optional<QDateTime> dateOf(const std::string& value, const std::string& offset) {
  return ImageSource::exifDate(QString::fromStdString(value), QString::fromStdString(offset));
}

}  // namespace

std::optional<QDateTime> ImageSource::exifDate(const QString& value, const QString& offset) {
  const QString text = value.trimmed();
  // The pattern is 19 characters long, so shorter text cannot match; anything after it, such as a
  // fraction of a second, is cut off by left(19).
  if (text.size() < 19) return std::nullopt;
  QDateTime dt = QDateTime::fromString(text.left(19), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
  if (!dt.isValid()) return std::nullopt;
  // "+HH:MM" of at most 14 hours, as clocks keep; anything else leaves the
  // camera's local time rather than move the picture by days.
  const QString off = offset.trimmed();
  // Gives -1 unless both characters are digits, since toInt() alone would accept a sign or a
  // space. It reads off[at + 1] unchecked, so the size test below has to come before any call.
  const auto digits = [&off](int at) { return off[at].isDigit() && off[at + 1].isDigit() ? off.mid(at, 2).toInt() : -1; };
  if (off.size() == 6 && (off[0] == '+' || off[0] == '-') && off[3] == ':') {
    const int h = digits(1), m = digits(4);
    // "-03:30" gives h = 3 and m = 30, so 210 minutes against the limit of 840, and secs = -12600.
    // "+14:30" makes 870 minutes and is ignored.
    if (h >= 0 && m >= 0 && m < 60 && h * 60 + m <= 14 * 60) {
      const int secs = (h * 3600 + m * 60) * (off[0] == '-' ? -1 : 1);
      // The offset is attached to the same clock time, not converted: 10:00 with +08:00 stays
      // 10:00 and means 02:00 UTC.
      const QDateTime withOffset(dt.date(), dt.time(), Qt::OffsetFromUTC, secs);
      if (withOffset.isValid()) dt = withOffset;
    }
  }
  return dt;
}

Exiv2::Image* ImageSource::Private::exivImage() {
  // The flag records the attempt, not the pointer: after a failed open exiv is null, and testing
  // it would open the file again on each call.
  if (exivTried) return exiv.get();
  exivTried = true;
  if (format == Format::gif || format == Format::bmp || format == Format::heif || !readable) return nullptr;
  try {
    exiv = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    if (exiv.get()) exiv->readMetadata();
  } catch (const std::exception&) {
    // If readMetadata() throws, the opened image is dropped too, so callers get an image whose
    // metadata was read or null.
    exiv.reset();
  }
  return exiv.get();
}

// The result stays owned by this object. Null means that the file could not be read for metadata;
// a readable file without EXIF gives an empty set instead.
const Exiv2::ExifData* ImageSource::Private::exifData() {
  if (format == Format::heif) return openHeif() ? &heifExif : nullptr;
  Exiv2::Image* img = exivImage();
  return img ? &img->exifData() : nullptr;
}

// Orientation, dates, camera and lens from the EXIF data.
void ImageSource::Private::readExifProperties(Properties& p) {
  if (const Exiv2::ExifData* exif = exifData(); exif && !exif->empty()) {
    // One try block covers all tags, so an exception ends the reading but leaves the properties
    // set before it in place.
    try {
      auto o = exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
      // A HEIF picture is already upright when decoded, so taking over its EXIF code would turn it
      // a second time.
      if (o != exif->end() && o->count() > 0 && format != Format::heif) {
        const long v = o->toLong();
        if (v >= 1 && v <= 8) {
          p.orientation = int(v);
          p.hasOrientation = true;
        }
      }
      p.dateTimeOriginal = dateOf(exifString(*exif, "Exif.Photo.DateTimeOriginal"),
                                         exifString(*exif, "Exif.Photo.OffsetTimeOriginal"));
      p.dateTimeDigitized = dateOf(exifString(*exif, "Exif.Photo.DateTimeDigitized"),
                                          exifString(*exif, "Exif.Photo.OffsetTimeDigitized"));
      p.dateTime = dateOf(exifString(*exif, "Exif.Image.DateTime"), exifString(*exif, "Exif.Photo.OffsetTime"));
      p.make = QString::fromStdString(exifString(*exif, "Exif.Image.Make")).trimmed();
      p.model = QString::fromStdString(exifString(*exif, "Exif.Image.Model")).trimmed();
      p.lensModel = QString::fromStdString(exifString(*exif, "Exif.Photo.LensModel")).trimmed();
      // Without the standard tag, exiv2 looks for the lens in the maker's own tags, and print()
      // turns a numeric id into a name.
      if (p.lensModel.isEmpty()) {
        auto lens = Exiv2::lensName(*exif);
        if (lens != exif->end()) {
          const QString text = QString::fromStdString(lens->print(exif)).trimmed();
          if (!text.isEmpty() && !text.startsWith('(')) p.lensModel = text;  // "(0)": unknown lens id
        }
      }
      auto fl = exif->findKey(Exiv2::ExifKey("Exif.Photo.FocalLength"));
      if (fl != exif->end() && fl->count() > 0) {
        const Exiv2::Rational r = fl->toRational();
        // A zero denominator or a value of zero leaves the focal length unset; 185/10 gives 18.5.
        if (r.second != 0 && r.first > 0) p.focalLength = double(r.first) / r.second;
      }
      auto fl35 = exif->findKey(Exiv2::ExifKey("Exif.Photo.FocalLengthIn35mmFilm"));
      if (fl35 != exif->end() && fl35->count() > 0 && fl35->toLong() > 0) p.focalLengthIn35mm = int(fl35->toLong());
    } catch (const std::exception&) {
    }
  }
}

// Embedded pictures of the file, smallest first (EXIF thumbnail, RAW previews).
QList<imagesource::Embedded> ImageSource::Private::embeddedPictures() {
  QList<imagesource::Embedded> out;
  Exiv2::Image* img = exivImage();
  if (!img) return out;
  try {
    if (format == Format::raw) {
      // Shared by the fetch functions below, which may run after this method has returned. The
      // manager refers to the image held in exiv, so that image must still exist when a preview is
      // fetched.
      auto manager = std::make_shared<Exiv2::PreviewManager>(*img);
      const Exiv2::PreviewPropertiesList list = manager->getPreviewProperties();
      for (const auto& p : list) {
        if (p.mimeType_ != "image/jpeg" && p.mimeType_ != "image/tiff") continue;
        imagesource::Embedded e;
        // Preview bytes are loaded only when asked for, as RAW previews can be large. The entry p
        // is captured by value because the list ends with this method; a failed load gives empty
        // bytes.
        e.fetch = [manager, p]() -> QByteArray {
          try {
            Exiv2::PreviewImage preview = manager->getPreviewImage(p);
            const QByteArray data(reinterpret_cast<const char*>(preview.pData()), int(preview.size()));
            return p.mimeType_ == "image/tiff" ? imagesource::unwrapJpegStrip(data) : data;
          } catch (const std::exception&) {
            return {};
          }
        };
        // When exiv2 does not know the dimensions, the preview is fetched right here to read its
        // size from the encoded data.
        e.size = p.width_ && p.height_ ? QSize(int(p.width_), int(p.height_)) : imagesource::encodedSize(e.bytes());
        out.append(e);
      }
    } else {
      Exiv2::ExifThumbC thumb(img->exifData());
      if (std::string(thumb.mimeType()) == "image/jpeg") {
        Exiv2::DataBuf buf = thumb.copy();
        if (buf.size_ > 0) {
          imagesource::Embedded e;
          // QByteArray makes its own copy, which is needed because buf frees its memory at the end
          // of this block.
          e.data = QByteArray(reinterpret_cast<const char*>(buf.pData_), int(buf.size_));
          e.size = imagesource::encodedSize(e.data);
          out.append(e);
        }
      }
    }
  } catch (const std::exception&) {
  }
  return out;
}

QString ImageSource::metadataValue(const QString& key) {
  Blocking::assertAllowed("ImageSource::metadataValue");
  if (!isValid()) return {};
  const std::string k = key.toStdString();
  try {
    // Exif keys go first because exifData() also serves HEIF. Xmp and Iptc keys need exivImage(),
    // which is null for HEIF, GIF and BMP, so there they give an empty string.
    if (key.startsWith(QLatin1String("Exif."))) {
      const Exiv2::ExifData* exif = d->exifData();
      if (!exif) return {};
      // The key constructors throw on a malformed or unknown key; the catch below turns that into
      // an empty string.
      auto it = exif->findKey(Exiv2::ExifKey(k));
      return it != exif->end() ? QString::fromStdString(it->toString()).trimmed() : QString();
    }
    Exiv2::Image* img = d->exivImage();
    if (!img) return {};
    if (key.startsWith(QLatin1String("Xmp."))) {
      auto it = img->xmpData().findKey(Exiv2::XmpKey(k));
      return it != img->xmpData().end() ? QString::fromStdString(it->toString()) : QString();
    }
    if (key.startsWith(QLatin1String("Iptc."))) {
      auto it = img->iptcData().findKey(Exiv2::IptcKey(k));
      return it != img->iptcData().end() ? QString::fromStdString(it->toString()) : QString();
    }
  } catch (const std::exception&) {
  }
  return {};
}
