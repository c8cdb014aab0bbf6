// The Qt image-format plug-in for GRP pictures: QImageReader and QImageWriter
// take "grp" files through it, and so do KDE's thumbnailers. A GRP holds no
// colours of its own, so the plug-in works only on a file named by path,
// whose palette lies beside it; a device with no file name is refused.
// The image is allocated within Qt's allocation limit, and a scaled read
// (QImageIOHandler::ScaledSize) decodes only the rows it samples.
#pragma once

#include <QByteArray>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>

#include "zedevgrp.h"

class GrpImageHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool write(const QImage& image) override;
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  // ScaledSize: the size a read samples the picture to. Description:
  // QImageWriter::setText("like", ORIGINAL.GRP) or ("palette", ORIGINAL.PAL)
  // arrives here, and the write then keeps that palette file and the
  // original's indices (zedevgrp_write_keeping).
  void setOption(ImageOption option, const QVariant& value) override;

  // True when `device` is a file named *.grp (any case) that ends in FF FF
  // and has its palette beside it: the files the Windows plug-in lists.
  static bool canRead(QIODevice* device);

 private:
  // The file behind the device as zedevgrp_describe saw it, looked at once
  // per handler (one open of a picture) however often Qt asks.
  struct Described {
    QByteArray path;  // empty: the device has no file name
    zedevgrp_status status = ZEDEVGRP_BAD_ARGUMENT;
    zedevgrp_description description{};
  };
  const Described& Describe() const;
  // Logs `words` about this file in the zedevgrp.imageformat category,
  // the first time only: one warning an open.
  void Warn(const QByteArray& words) const;

  mutable bool described_ = false;
  mutable Described seen_;
  mutable bool warned_ = false;
  QSize scaled_size_;
  QByteArray like_, palette_;  // from the writer's texts; empty when not given
};

class GrpImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "zedevgrp.json")
 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
