// Asks KIO's preview job for a thumbnail of one file, as Dolphin does, and
// saves what it gets: kio_preview PICTURE OUTPUT.png SIZE [THUMBNAILER]
// (the generic image thumbnailer when none is named). Built against
// Frameworks 5 and 6 alike. Exit status 0 with a thumbnail, 1 when the job
// failed, 2 on a wrong command line.
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fputs("usage: kio_preview PICTURE OUTPUT.png SIZE [THUMBNAILER]\n", stderr);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[2]);
  const int size = QString::fromLatin1(argv[3]).toInt();
  KFileItem item(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  std::fprintf(stderr, "kio_preview: %s is %s\n", argv[1], qPrintable(item.mimetype()));
  // By default the generic image thumbnailer, which reads through QImageReader.
  const QStringList plugins{argc == 5 ? QString::fromLatin1(argv[4]) : QStringLiteral("imagethumbnail")};
  KIO::PreviewJob* job = KIO::filePreview(KFileItemList{item}, QSize(size, size), &plugins);
  job->setIgnoreMaximumSize(true);
  int status = 1;
  QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem&, const QPixmap& pixmap) {
    status = pixmap.save(output, "PNG") ? 0 : 1;
  });
  QObject::connect(job, &KIO::PreviewJob::failed, [](const KFileItem& failed) {
    std::fprintf(stderr, "kio_preview: no preview for %s\n", qPrintable(failed.url().toString()));
  });
  QObject::connect(job, &KJob::result, &app, [&](KJob* finished) {
    if (finished->error()) std::fprintf(stderr, "kio_preview: %s\n", qPrintable(finished->errorString()));
    app.exit(status);
  });
  QTimer::singleShot(60000, &app, [&] {
    std::fputs("kio_preview: no answer within a minute\n", stderr);
    app.exit(1);
  });
  return app.exec();
}
