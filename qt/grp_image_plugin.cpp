#include "grp_image_plugin.h"

#include <QFile>
#include <QFileDevice>
#include <QImage>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSize>
#include <QVariant>
#include <QVector>

#include <cstring>
#include <memory>
#include <vector>

#include "zedevgrp.h"

Q_LOGGING_CATEGORY(lcGrp, "zedevgrp.imageformat", QtWarningMsg)

namespace {

// The path of the file behind `device`, or empty when it has none.
QByteArray PathOf(QIODevice* device) {
  const auto* file = qobject_cast<QFileDevice*>(device);
  if (file == nullptr || file->fileName().isEmpty()) return {};
  return QFile::encodeName(file->fileName());
}

struct PictureFree {
  void operator()(zedevgrp_picture* p) const { zedevgrp_free(p); }
};

constexpr char kNoFileName[] =
    "a GRP picture is read and written only as a named file, since its colours are in the "
    "palette file beside it; this device has no file name";

}  // namespace

bool GrpImageHandler::canRead(QIODevice* device) {
  const QByteArray path = PathOf(device);
  return !path.isEmpty() && zedevgrp_is_supported(path.constData()) == 1;
}

bool GrpImageHandler::canRead() const {
  if (!canRead(device())) return false;
  setFormat("grp");
  return true;
}

bool GrpImageHandler::read(QImage* image) {
  const QByteArray path = PathOf(device());
  if (path.isEmpty()) {
    qCWarning(lcGrp, "%s", kNoFileName);
    return false;
  }
  zedevgrp_picture* opened = nullptr;
  const zedevgrp_status status = zedevgrp_open(path.constData(), &opened);
  const std::unique_ptr<zedevgrp_picture, PictureFree> picture(opened);
  if (status != ZEDEVGRP_OK) {
    qCWarning(lcGrp, "%s: %s", path.constData(), zedevgrp_status_text(status));
    return false;
  }
  QImage result(picture->width, picture->height, QImage::Format_Indexed8);
  if (result.isNull()) {
    qCWarning(lcGrp, "%s: %s", path.constData(), zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
    return false;
  }
  QVector<QRgb> table(256);
  for (int i = 0; i < 256; ++i)
    table[i] = qRgb(picture->colours[i][0], picture->colours[i][1], picture->colours[i][2]);
  result.setColorTable(table);
  const std::size_t width = static_cast<std::size_t>(picture->width);
  for (int y = 0; y < picture->height; ++y)
    std::memcpy(result.scanLine(y), picture->indices + width * static_cast<std::size_t>(y), width);
  *image = result;
  return true;
}

bool GrpImageHandler::write(const QImage& image) {
  QIODevice* out = device();
  const QByteArray path = PathOf(out);
  if (path.isEmpty()) {
    qCWarning(lcGrp, "%s", kNoFileName);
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
    qCWarning(lcGrp, "%s: %s", path.constData(), message);
    // QImageWriter opened (and so emptied) a QFile before asking: an empty
    // file is no picture, and leaving it would break the pair.
    if (auto* file = qobject_cast<QFile*>(out); file != nullptr && file->size() == 0)
      file->remove();
    return false;
  }
  // A QSaveFile puts its own contents in place when committed: give it the
  // picture just written, so that the commit changes nothing.
  if (qobject_cast<QSaveFile*>(out) != nullptr) {
    QFile written(QFile::decodeName(path));
    if (!written.open(QIODevice::ReadOnly) || out->write(written.readAll()) != written.size()) {
      qCWarning(lcGrp, "%s: %s", path.constData(), zedevgrp_status_text(ZEDEVGRP_WRITE_FAILED));
      return false;
    }
  }
  return true;
}

bool GrpImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == Description;
}

void GrpImageHandler::setOption(ImageOption option, const QVariant& value) {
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

QVariant GrpImageHandler::option(ImageOption option) const {
  if (option != Size) return {};  // Description is only ever set
  const QByteArray path = PathOf(device());
  zedevgrp_description description;
  if (path.isEmpty() || zedevgrp_describe(path.constData(), &description) != ZEDEVGRP_OK)
    return {};
  return QSize(description.width, description.height);
}

QImageIOPlugin::Capabilities GrpImagePlugin::capabilities(QIODevice* device,
                                                          const QByteArray& format) const {
  if (format == "grp") return CanRead | CanWrite;
  if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
  Capabilities result;
  if (device->isReadable() && GrpImageHandler::canRead(device)) result |= CanRead;
  return result;
}

QImageIOHandler* GrpImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new GrpImageHandler;
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}
