// The Qt image-format plug-in for GRP pictures: QImageReader and QImageWriter
// take "grp" files through it, and so do KDE's thumbnailers. A GRP holds no
// colours of its own, so the plug-in works only on a file named by path,
// whose palette lies beside it; a device with no file name is refused.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>

class GrpImageHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool write(const QImage& image) override;
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  // QImageWriter::setText("like", ORIGINAL.GRP) or ("palette", ORIGINAL.PAL)
  // arrives here as the Description option: the write then keeps that
  // palette file and the original's indices (zedevgrp_write_keeping).
  void setOption(ImageOption option, const QVariant& value) override;

  // True when `device` is a file named *.grp (any case) that ends in FF FF
  // and has its palette beside it: the files the Windows plug-in lists.
  static bool canRead(QIODevice* device);

 private:
  QByteArray like_, palette_;  // from the writer's texts; empty when not given
};

class GrpImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "zedevgrp.json")
 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
