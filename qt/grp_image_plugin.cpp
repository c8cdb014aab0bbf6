#include "grp_image_plugin.h"

#include <QFile>
#include <QFileDevice>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSize>
#include <QVariant>
#include <QVector>
#include <QtGlobal>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcGrp, "zedevgrp.imageformat", QtWarningMsg)

namespace {

// The path of the file behind `device`, or empty when it has none.
QByteArray PathOf(QIODevice* device) {
  // QFile and QSaveFile both derive from QFileDevice, so either yields its name; a null device or
  // a QBuffer gives a null cast and so an empty path.
  const auto* file = qobject_cast<QFileDevice*>(device);
  if (file == nullptr || file->fileName().isEmpty()) return {};
  return QFile::encodeName(file->fileName());
}

constexpr char kNoFileName[] =
    "a GRP picture is read and written only as a named file, since its colours are in the "
    "palette file beside it; this device has no file name";

// The megabytes an image reader may allocate for one image; 0: no limit.
int AllocationLimitMb() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return QImageReader::allocationLimit();
#else
  // Qt 5 sets no limit of its own: hold to Qt 6's default, and to the
  // variable that moves it there.
  bool ok = false;
  const int mb = qEnvironmentVariableIntValue("QT_IMAGEIO_MAXALLOC", &ok);
  return ok && mb >= 0 ? mb : 128;
#endif
}

// The bytes Qt counts for an image of `size` against the allocation limit:
// at least 4 a pixel, the depth it converts images to for showing them.
std::uint64_t QtCountedBytes(QSize size) {
  return std::uint64_t{4} * static_cast<std::uint64_t>(size.width()) *
         static_cast<std::uint64_t>(size.height());
}

QByteArray Megabytes(std::uint64_t bytes) {
  return QByteArray::number(static_cast<qulonglong>((bytes + (1 << 20) - 1) >> 20)) + " MB";
}

// Why an image of `size` passes the allocation limit, or empty.
QByteArray LimitRefusal(QSize size, int limit_mb) {
  const std::uint64_t bytes = QtCountedBytes(size);
  if (limit_mb == 0 || bytes <= (static_cast<std::uint64_t>(limit_mb) << 20)) return {};
  return QByteArray::number(size.width()) + " x " + QByteArray::number(size.height()) +
         " pixels need " + Megabytes(bytes) + " as Qt counts an image, more than the " +
         QByteArray::number(limit_mb) +
         " MB Qt lets one image take (QImageReader::setAllocationLimit, QT_IMAGEIO_MAXALLOC)";
}

// An 8-bit image of `size` in `image`, within the allocation limit.
bool AllocateIndexed(QSize size, QImage* image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return QImageIOHandler::allocateImage(size, QImage::Format_Indexed8, image);
#else
  if (!LimitRefusal(size, AllocationLimitMb()).isEmpty())
    return false;
  *image = QImage(size, QImage::Format_Indexed8);
  return !image->isNull();
#endif
}

}  // namespace

const GrpImageHandler::Described& GrpImageHandler::Describe() const {
  if (!described_) {
    described_ = true;
    seen_.path = PathOf(device());
    if (!seen_.path.isEmpty()) seen_.status = zedevgrp_describe(seen_.path.constData(), &seen_.description);
  }
  return seen_;
}

void GrpImageHandler::Warn(const QByteArray& words) const {
  if (warned_) return;
  warned_ = true;
  qCWarning(lcGrp, "%s", words.constData());
}

bool GrpImageHandler::canRead(QIODevice* device) {
  const QByteArray path = PathOf(device);
  return !path.isEmpty() && zedevgrp_is_supported(path.constData()) == 1;
}

// A named file is this handler's once its format is chosen, even when it
// cannot be shown, so that read() says why; rows that are no GRP's are
// left to the other formats.
bool GrpImageHandler::canRead() const {
  const Described& seen = Describe();
  if (seen.path.isEmpty() || seen.status == ZEDEVGRP_NOT_GRP) return false;
  setFormat("grp");
  return true;
}

bool GrpImageHandler::read(QImage* image) {
  const Described& seen = Describe();
  if (seen.path.isEmpty()) {
    Warn(kNoFileName);
    return false;
  }
  const QByteArray& path = seen.path;
  const zedevgrp_description& d = seen.description;
  if (seen.status != ZEDEVGRP_OK || d.palette != ZEDEVGRP_OK) {
    Warn(path + ": " + zedevgrp_status_text(seen.status != ZEDEVGRP_OK ? seen.status : d.palette));
    return false;
  }
  const QSize picture(d.width, d.height);
  const QSize size = scaled_size_.isValid() && !scaled_size_.isEmpty() ? scaled_size_ : picture;
  QImage result;
  if (!AllocateIndexed(size, &result)) {
    const QByteArray refusal = LimitRefusal(size, AllocationLimitMb());
    Warn(path + ": " + (refusal.isEmpty() ? QByteArray(zedevgrp_status_text(ZEDEVGRP_NO_MEMORY)) : refusal));
    return false;
  }
  // The decode takes a chunk of the file and a strip of rows besides the
  // image: the picture's own size needs no limit of its own.
  std::uint8_t colours[256][3];
  const zedevgrp_status status = zedevgrp_decode_into(
      path.constData(), d.palette_path, size.width(), size.height(), result.bits(),
      result.bytesPerLine(), colours, 0);
  if (status != ZEDEVGRP_OK) {
    Warn(path + ": " + zedevgrp_status_text(status));
    return false;
  }
  QVector<QRgb> table(256);
  for (int i = 0; i < 256; ++i) table[i] = qRgb(colours[i][0], colours[i][1], colours[i][2]);
  result.setColorTable(table);
  *image = result;
  return true;
}

bool GrpImageHandler::write(const QImage& image) {
  QIODevice* out = device();
  const QByteArray path = PathOf(out);
  if (path.isEmpty()) {
    Warn(kNoFileName);
    return false;
  }
  char message[512] = "";
  zedevgrp_status status = ZEDEVGRP_BAD_ARGUMENT;
  const int width = image.width(), height = image.height();
  // An indexed image whose pixels all use opaque entries keeps its indices;
  // one that shows transparency goes by its colours, and is refused there.
  bool keep_indices = image.format() == QImage::Format_Indexed8 && like_.isEmpty() &&
                      palette_.isEmpty();
  if (keep_indices) {
    bool used[256] = {};
    for (int y = 0; y < height; ++y) {
      const uchar* row = image.constScanLine(y);
      for (int x = 0; x < width; ++x) used[row[x]] = true;
    }
    for (int i = 0; i < 256; ++i)
      if (used[i] && i < image.colorCount() && qAlpha(image.color(i)) != 255) keep_indices = false;
  }
  if (!like_.isEmpty() || !palette_.isEmpty()) {
    // Back onto a kept palette, by colour: the library maps every pixel.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      std::memcpy(&pixels[static_cast<std::size_t>(y) * width * 4], rgba.constScanLine(y),
                  static_cast<std::size_t>(width) * 4);
    status = zedevgrp_write_keeping(path.constData(), width, height, pixels.data(), 4,
                                    like_.isEmpty() ? nullptr : like_.constData(),
                                    palette_.isEmpty() ? nullptr : palette_.constData(), message,
                                    sizeof message);
  } else if (keep_indices) {
    // Rows lose their padding.
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(&indices[static_cast<std::size_t>(y) * width], image.constScanLine(y), width);
    std::vector<std::uint8_t> palette(static_cast<std::size_t>(image.colorCount()) * 3);
    for (int i = 0; i < image.colorCount(); ++i) {
      const QRgb c = image.color(i);
      palette[3 * i] = static_cast<std::uint8_t>(qRed(c));
      palette[3 * i + 1] = static_cast<std::uint8_t>(qGreen(c));
      palette[3 * i + 2] = static_cast<std::uint8_t>(qBlue(c));
    }
    status = zedevgrp_write_indexed(path.constData(), width, height, indices.data(),
                                    reinterpret_cast<const uint8_t(*)[3]>(palette.data()),
                                    static_cast<std::size_t>(image.colorCount()), message,
                                    sizeof message);
  } else {
    // Anything else by its colours; transparency is the library's to refuse.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      std::memcpy(&pixels[static_cast<std::size_t>(y) * width * 4], rgba.constScanLine(y),
                  static_cast<std::size_t>(width) * 4);
    status = zedevgrp_write_rgb(path.constData(), width, height, pixels.data(), 4, message,
                                sizeof message);
  }
  if (status != ZEDEVGRP_OK) {
    // QImageWriter opens (and so empties) a plain QFile before any plug-in
    // is asked, so the bytes an old picture had are gone by now; an empty
    // file is no picture, and is taken away. A QSaveFile, or a file opened
    // without truncating it, still holds the old picture untouched.
    auto* file = qobject_cast<QFile*>(out);
    QByteArray lost;
    if (file != nullptr && qobject_cast<QSaveFile*>(out) == nullptr && file->size() == 0) {
      zedevgrp_description beside;
      zedevgrp_describe(path.constData(), &beside);
      if (beside.palette == ZEDEVGRP_OK)
        lost = "; Qt emptied the file before asking the plug-in, so the picture it held beside " +
               QByteArray(beside.palette_path) +
               " is lost (write through a QSaveFile to keep the old pair when a write is refused)";
      file->remove();
    }
    Warn(path + ": " + QByteArray(message) + lost);
    return false;
  }
  // A QSaveFile puts its own contents in place when committed: give it the
  // picture just written, so that the commit changes nothing.
  if (qobject_cast<QSaveFile*>(out) != nullptr) {
    QFile written(QFile::decodeName(path));
    if (!written.open(QIODevice::ReadOnly) || out->write(written.readAll()) != written.size()) {
      Warn(path + ": " + zedevgrp_status_text(ZEDEVGRP_WRITE_FAILED));
      return false;
    }
  }
  return true;
}

bool GrpImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ScaledSize || option == Description;
}

QVariant GrpImageHandler::option(ImageOption option) const {
  if (option == ScaledSize) return scaled_size_;
  if (option != Size) return {};  // Description is only ever set
  const Described& seen = Describe();
  if (seen.status != ZEDEVGRP_OK) return {};
  return QSize(seen.description.width, seen.description.height);
}

void GrpImageHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) {
    scaled_size_ = value.toSize();
    return;
  }
  if (option != Description) return;
  // QImageWriter joins its texts as "key: value", two newlines apart.
  for (const QString& entry : value.toString().split(QStringLiteral("\n\n"))) {
    const int colon = entry.indexOf(QStringLiteral(": "));
    if (colon < 0) continue;
    const QString key = entry.left(colon);
    const QByteArray path = QFile::encodeName(entry.mid(colon + 2));
    if (key == QStringLiteral("like")) like_ = path;
    if (key == QStringLiteral("palette")) palette_ = path;
  }
}

QImageIOPlugin::Capabilities GrpImagePlugin::capabilities(QIODevice* device,
                                                          const QByteArray& format) const {
  if (format == "grp") return CanRead | CanWrite;
  // From here on the format is empty and the content decides. The probe goes by path, so the
  // device's read position does not move, and writing is offered only to callers that name "grp".
  if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
  Capabilities result;
  if (device->isReadable() && GrpImageHandler::canRead(device)) result |= CanRead;
  return result;
}

QImageIOHandler* GrpImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  // The caller owns the handler, as QImageIOPlugin::create requires.
  auto* handler = new GrpImageHandler;
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}
