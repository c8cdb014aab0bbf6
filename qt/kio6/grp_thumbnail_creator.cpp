// KDE's thumbnails of GRP pictures on Frameworks 6 (Dolphin, Gwenview and
// every other KIO::PreviewJob): a KIO::ThumbnailCreator over the codec's
// own thumbnail, so that the picture is fitted and sampled by the same rule
// as zedevgrp's and the Explorer handler's, its palette found beside it.
// The picture's MIME type is named in grp_thumbnail_creator.json.
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <cstring>

#include "grp_codec.h"
#include "grp_thumbnail.h"

namespace {

class GrpThumbnailCreator : public KIO::ThumbnailCreator {
 public:
  GrpThumbnailCreator(QObject* parent, const QVariantList& args) : KIO::ThumbnailCreator(parent, args) {}

  // Only local files: the palette is found beside the picture by name.
  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    if (!request.url().isLocalFile()) return KIO::ThumbnailResult::fail();
    const QByteArray path = QFile::encodeName(request.url().toLocalFile());
    const QSize target = request.targetSize();
    const int size = std::max(target.width(), target.height());
    if (size <= 0) return KIO::ThumbnailResult::fail();
    grp::Thumbnail thumb;
    if (grp::OpenThumbnailWith(path.constData(), static_cast<std::size_t>(path.size()),
                               grp::ReadOnlyOpener{}, static_cast<std::uint32_t>(size),
                               grp::kThumbnailBlockLimit, thumb) != grp::Refusal::None)
      return KIO::ThumbnailResult::fail();
    const int width = static_cast<int>(thumb.size.width), height = static_cast<int>(thumb.size.height);
    // Blue, green, red, alpha in memory is QImage's ARGB32 on a
    // little-endian machine; the copy leaves the codec's buffer behind.
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return KIO::ThumbnailResult::fail();
    for (int y = 0; y < height; ++y)
      std::memcpy(image.scanLine(y), thumb.bgra.get() + static_cast<std::size_t>(y) * width * 4,
                  static_cast<std::size_t>(width) * 4);
    return KIO::ThumbnailResult::pass(image);
  }
};

}  // namespace

K_PLUGIN_CLASS_WITH_JSON(GrpThumbnailCreator, "grp_thumbnail_creator.json")

#include "grp_thumbnail_creator.moc"
