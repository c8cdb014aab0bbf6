// The Qt plug-in through Qt's own loading path: QImageReader and QImageWriter
// find it by QT_PLUGIN_PATH, as any Qt program would, and what they read and
// write is held against zedevgrp's own conversions of the same files.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// Filled by Collect with all Qt messages, not just the plug-in's, and kept across tests; a test
// that checks the text clears it just before the step it watches.
QStringList g_warnings;
void Collect(QtMsgType, const QMessageLogContext&, const QString& text) { g_warnings << text; }

QString Q(const std::string& s) { return QString::fromStdString(s); }

QByteArray Bytes(const std::string& path) {
  QFile f(Q(path));
  // The marker keeps a file that can't be opened distinct from an empty one.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Zedevgrp(const std::string& arguments) {
  const std::string command = std::string(ZEDEVGRP_PATH) + " " + arguments + " --quiet";
  // A failed ASSERT here leaves only this helper; the calling test runs on and fails at its own
  // checks as well.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The sample pictures, copied into `dir`.
std::vector<std::string> CopySamples(const TempDir& dir) {
  std::vector<std::string> names;
  for (const char* name : {"SCENE", "TILES", "RAMP", "THIN"}) {
    for (const char* ext : {".GRP", ".PAL"})
      fs::copy_file(fs::path(SAMPLES_DIR) / (std::string(name) + ext), dir.path() / (std::string(name) + ext));
    names.push_back(name);
  }
  return names;
}

// Same size, same colour table, same index at every pixel.
void ExpectSameIndexed(const QImage& got, const QImage& want, const std::string& what) {
  // Format and size are asserted first because the row comparison below relies on both images
  // having one byte per pixel and equal dimensions. It covers width() bytes, leaving out the row
  // padding, whose content means nothing.
  ASSERT_EQ(got.format(), QImage::Format_Indexed8) << what;
  ASSERT_EQ(got.size(), want.size()) << what;
  EXPECT_EQ(got.colorTable(), want.colorTable()) << what;
  for (int y = 0; y < got.height(); ++y)
    ASSERT_EQ(0, std::memcmp(got.constScanLine(y), want.constScanLine(y), got.width()))
        << what << " row " << y;
}

// Spreads 5 bits over 8 by repeating the top three bits at the bottom, so that 0 stays 0 and 31
// becomes 248 + 7 = 255; 16 becomes 128 + 4 = 132.
unsigned Widen5(unsigned v) { return (v << 3) | (v >> 2); }

// A picture of `width` x `height` in few bytes: its first row in runs of
// 126, every later row empty; its palette beside it.
void WriteWideAndEmpty(const std::string& grp, int width, int height) {
  testing_support::Bytes bytes;
  for (int left = width; left > 0; left -= 126) {
    const testing_support::Bytes run = testing_support::RunOf(1, std::min(left, 126));
    bytes.insert(bytes.end(), run.begin(), run.end());
  }
  bytes.insert(bytes.end(), static_cast<std::size_t>(height) + 1, 0xFF);
  std::ofstream(grp, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
  fs::copy_file(fs::path(SAMPLES_DIR) / "SCENE.PAL", fs::path(grp).replace_extension(".PAL"),
                fs::copy_options::overwrite_existing);
}

// Sets the megabytes an image reader may allocate, as a program would.
void SetAllocationLimit(int mb) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  QImageReader::setAllocationLimit(mb);
#else
  qputenv("QT_IMAGEIO_MAXALLOC", QByteArray::number(mb));
#endif
}

struct LimitCase {
  int width, height, limit_mb;
  bool read;
};

// Qt's allocation limit refuses a picture exactly as it refuses a PNG of its
// size (Qt 5, which has no limit, is held to Qt 6's rule by the plug-in):
// 4 bytes a pixel against the limit, whatever the image's own depth.
TEST(QtPlugin, AllocationLimitRefusesAsForPng) {
  TempDir dir;
  const LimitCase cases[] = {
      {512, 512, 1, true},        {511, 512, 1, true},        {512, 513, 1, false},
      {1024, 257, 1, false},      {16384, 16384, 1, false},   {65536, 32767, 1, false},
      {16384, 16384, 128, false}, {65536, 32767, 128, false}, {4096, 8192, 128, true},
      {4096, 8193, 128, false},   {1024, 1025, 0, true},
  };
  for (const LimitCase& c : cases) {
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                             std::to_string(c.limit_mb) + " MB";
    const std::string grp = dir.File("big.GRP");
    WriteWideAndEmpty(grp, c.width, c.height);
    SetAllocationLimit(c.limit_mb);
    g_warnings.clear();
    QImageReader reader(Q(grp));
    EXPECT_EQ(reader.size(), QSize(c.width, c.height)) << what;
    const QImage got = reader.read();
    EXPECT_EQ(!got.isNull(), c.read) << what << ": " << g_warnings.join(" ").toStdString();
    if (c.read) {
      EXPECT_EQ(got.size(), QSize(c.width, c.height)) << what;
    } else {
      EXPECT_TRUE(g_warnings.join(" ").contains("QT_IMAGEIO_MAXALLOC")) << what;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (c.width * static_cast<qint64>(c.height) <= 1100000) {
      SetAllocationLimit(0);
      QImage png(c.width, c.height, QImage::Format_Indexed8);
      png.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      png.fill(1);
      ASSERT_TRUE(png.save(Q(dir.File("big.png")), "png")) << what;
      SetAllocationLimit(c.limit_mb);
      QImageReader png_reader(Q(dir.File("big.png")));
      EXPECT_EQ(png_reader.read().isNull(), got.isNull()) << what << ": the PNG differs";
    }
#endif
  }
  SetAllocationLimit(128);
}

// The pictures the limit refuses cost no memory of their size: refused
// after the scan, before any pixel is allocated; and a small scaled read of
// them takes a chunk and a strip, not the picture. Run in a process of its
// own (see CMakeLists.txt), so that the peak is this test's.
TEST(QtPlugin, RefusedPicturesTakeNoMemory) {
  TempDir dir;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (const QSize size : {QSize(16384, 16384), QSize(65536, 32767)}) {
    for (int limit_mb : {1, 128}) {
      WriteWideAndEmpty(dir.File("big.GRP"), size.width(), size.height());
      SetAllocationLimit(limit_mb);
      EXPECT_TRUE(QImageReader(Q(dir.File("big.GRP"))).read().isNull());
      QImageReader scaled(Q(dir.File("big.GRP")));
      scaled.setScaledSize(QSize(64, 64));
      const QImage small = scaled.read();
      EXPECT_EQ(small.size(), QSize(64, 64)) << g_warnings.join(" ").toStdString();
    }
  }
  // 3 GiB of nothing, sparse: refused by the scan, the file never held.
  {
    std::ofstream(dir.File("SPARSE.GRP"), std::ios::binary).put('\0');
    fs::resize_file(dir.File("SPARSE.GRP"), std::uintmax_t{3} << 30);
    fs::copy_file(fs::path(SAMPLES_DIR) / "SCENE.PAL", dir.File("SPARSE.PAL"));
    QImageReader reader(Q(dir.File("SPARSE.GRP")));
    reader.setScaledSize(QSize(64, 64));
    EXPECT_TRUE(reader.read().isNull());
  }
  SetAllocationLimit(128);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "peak grew by "
                                                           << (after.ru_maxrss - before.ru_maxrss)
                                                           << " KiB";
}

// A scaled read samples the picture by the thumbnails' rule: the same
// pixels as zedevgrp thumbnail, in the picture's own colour table.
TEST(QtPlugin, ScaledReadSamplesAsThumbnailsDo) {
  TempDir dir;
  for (const std::string& name : CopySamples(dir)) {
    const std::string grp = dir.File(name + ".GRP");
    QImageReader probe(Q(grp));
    const QSize full = probe.size();
    for (const QSize size : {QSize(40, 30), QSize(7, 5), QSize(1, 1)}) {
      if (full.width() < size.width() || full.height() < size.height()) continue;
      const int longer = std::max(size.width(), size.height());
      const std::string png = dir.File(name + "-thumb.png");
      Zedevgrp("thumbnail " + grp + " " + png + " " + std::to_string(longer));
      const QImage thumb(Q(png));
      if (thumb.size() != size) continue;  // another aspect: nothing to compare
      QImageReader reader(Q(grp));
      EXPECT_TRUE(reader.supportsOption(QImageIOHandler::ScaledSize));
      reader.setScaledSize(size);
      const QImage got = reader.read();
      ASSERT_EQ(got.size(), size) << name;
      EXPECT_EQ(got.format(), QImage::Format_Indexed8) << name;
      EXPECT_EQ(got.convertToFormat(QImage::Format_RGB32), thumb.convertToFormat(QImage::Format_RGB32))
          << name << " at " << size.width() << " x " << size.height();
    }
  }
}

// What cannot be shown is said once an open, in zedevgrp's words, however
// often Qt asks; Qt then names a read failure, not an unknown format.
TEST(QtPlugin, RefusalsAreSaidOnceAnOpen) {
  TempDir dir;
  CopySamples(dir);
  fs::copy_file(dir.File("SCENE.GRP"), dir.File("LONE.GRP"));
  WriteWideAndEmpty(dir.File("WIDE.GRP"), 65536, 32767);
  const struct {
    const char* file;
    const char* words;
  } cases[] = {
      {"LONE.GRP", "LONE.GRP: no palette found"},
      {"WIDE.GRP", "WIDE.GRP: 65536 x 32767 pixels need 8192 MB as Qt counts an image, more than the 128 MB"},
  };
  for (const auto& c : cases) {
    g_warnings.clear();
    QImageReader reader(Q(dir.File(c.file)));
    reader.canRead();
    reader.size();
    reader.format();
    EXPECT_TRUE(reader.read().isNull()) << c.file;
    EXPECT_TRUE(reader.read().isNull()) << c.file << ", read again";
    EXPECT_EQ(reader.error(), QImageReader::InvalidDataError) << c.file;
    const QStringList ours = g_warnings.filter(Q(c.file));
    ASSERT_EQ(ours.size(), 1) << c.file << ": " << g_warnings.join("\n").toStdString();
    EXPECT_TRUE(ours.front().contains(c.words)) << ours.front().toStdString();
    g_warnings.clear();
    EXPECT_TRUE(QImage(Q(dir.File(c.file))).isNull());
    EXPECT_EQ(g_warnings.filter(Q(c.file)).size(), 1) << c.file << " through QImage";
  }
}

TEST(QtPlugin, ReadsWhatToPngWrites) {
  TempDir dir;
  for (const std::string& name : CopySamples(dir)) {
    const std::string grp = dir.File(name + ".GRP"), png = dir.File(name + ".png");
    Zedevgrp("to-png " + grp + " -o " + png);
    QImageReader reader(Q(grp));
    EXPECT_TRUE(reader.canRead()) << name;
    EXPECT_EQ(reader.format(), "grp") << name;
    const QImage want(Q(png));
    // Asked before read(), so the size comes through the handler's Size option and not from a
    // decoded picture.
    EXPECT_EQ(reader.size(), want.size()) << name;
    const QImage got = reader.read();
    ASSERT_FALSE(got.isNull()) << name << ": " << reader.errorString().toStdString();
    EXPECT_EQ(got.colorCount(), 256) << name;
    ExpectSameIndexed(got, want, name);
  }
}

TEST(QtPlugin, WritesWhatFromPngWrites) {
  TempDir dir;
  for (const std::string& name : CopySamples(dir)) {
    const std::string png = dir.File(name + ".png");
    Zedevgrp("to-png " + dir.File(name + ".GRP") + " -o " + png);
    Zedevgrp("from-png " + png + " -o " + dir.File("want.GRP"));
    const QImage image(Q(png));
    // The PNG of a sample loads as an indexed image, so this takes the writer's index-keeping
    // branch; a route by colours could number the entries differently and fail the byte
    // comparison.
    QImageWriter writer(Q(dir.File("got.GRP")), "grp");
    ASSERT_TRUE(writer.write(image)) << name << ": " << g_warnings.join(" ").toStdString();
    EXPECT_EQ(Bytes(dir.File("got.GRP")), Bytes(dir.File("want.GRP"))) << name;
    EXPECT_EQ(Bytes(dir.File("got.PAL")), Bytes(dir.File("want.PAL"))) << name;
    // The original bytes come back from the picture read through Qt.
    const QImage read(Q(dir.File(name + ".GRP")));
    QImageWriter again(Q(dir.File("again.GRP")), "grp");
    ASSERT_TRUE(again.write(read)) << name;
    EXPECT_EQ(Bytes(dir.File("again.GRP")), Bytes(dir.File(name + ".GRP"))) << name;
  }
}

// Colours that survive the reduction to 5 bits come back exactly.
TEST(QtPlugin, RgbWriteIsExact) {
  TempDir dir;
  QImage image(37, 5, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // 7 and 31 share no factor, so the 37 columns run through all 31 values of v, each its own
      // colour. At x = 5, y = 1, v is 38 % 31 = 7 and the pixel is (57, 24, 198).
      const unsigned v = static_cast<unsigned>(x * 7 + y * 3) % 31;
      image.setPixel(x, y, qRgb(Widen5(v), Widen5((v * 5) % 32), Widen5(31 - v)));
    }
  const std::string grp = dir.File("rgb.grp");
  ASSERT_TRUE(QImageWriter(Q(grp), "grp").write(image)) << g_warnings.join(" ").toStdString();
  QImage back(Q(grp));
  ASSERT_FALSE(back.isNull());
  // The picture comes back indexed; converting it to the source's format makes the comparison one
  // of colours.
  EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), image);
  EXPECT_TRUE(fs::exists(dir.File("rgb.PAL")));
}

// One picture that write() must turn down, with a piece of the warning that has to appear.
struct WriteRefusal {
  const char* name;
  QImage image;
  const char* words;
};

TEST(QtPlugin, RefusedWritesLeaveNoFilesAndSayWhy) {
  QImage many(129, 1, QImage::Format_RGB32);
  // Steps of 8 stay distinct when cut to 5 bits, so each x gives a colour of its own: x = 33 gives
  // red 8, green 8, and x = 128 gives red 0, green 32.
  for (int x = 0; x < 129; ++x) many.setPixel(x, 0, qRgb((x & 31) << 3, (x >> 5) << 3, 0));
  QImage clear(2, 2, QImage::Format_ARGB32);
  clear.fill(qRgba(10, 20, 30, 128));
  // All entries are opaque, so the indices are kept and the library sees index 150 itself, whose
  // red could not be shown there.
  QImage high(2, 1, QImage::Format_Indexed8);
  high.setColorCount(200);
  for (int i = 0; i < 200; ++i) high.setColor(i, qRgb(0, 0, 0));
  high.setColor(150, qRgb(255, 0, 0));
  high.setPixel(0, 0, 150);
  high.setPixel(1, 0, 0);
  const WriteRefusal cases[] = {
      {"129 colours", many, "129 distinct colours after reduction to 5 bits per channel"},
      {"transparent", clear, "a GRP has no transparency"},
      {"red above 127", high, "indices 128 to 254 always show black"},
      {"transparent entry in use", [&] {
         // Black at index 150 would pass the rule on high indices; being transparent and in use,
         // it makes write() go by colours instead, which brings the other refusal. The copy leaves
         // `high` as it was.
         QImage img = high;
         img.setColor(150, qRgba(0, 0, 0, 0));
         return img;
       }(), "a GRP has no transparency"},
  };
  for (const WriteRefusal& c : cases) {
    TempDir dir;
    g_warnings.clear();
    QImageWriter writer(Q(dir.File("x.grp")), "grp");
    EXPECT_FALSE(writer.write(c.image)) << c.name;
    EXPECT_TRUE(g_warnings.join("\n").contains(c.words)) << c.name << ": "
                                                         << g_warnings.join("\n").toStdString();
    // QImageWriter creates x.grp when it opens it, so an empty directory shows that write()
    // removed that file again and that no palette was left.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.name << ": files were left";
  }
}

// An existing pair stays whole when a QSaveFile is given and the new picture
// is refused; when accepted, the commit leaves the new pair.
TEST(QtPlugin, SaveFileKeepsOrReplacesThePair) {
  TempDir dir;
  CopySamples(dir);
  const std::string grp = dir.File("SCENE.GRP");
  const QByteArray old_grp = Bytes(grp), old_pal = Bytes(dir.File("SCENE.PAL"));
  QImage many(129, 1, QImage::Format_RGB32);
  for (int x = 0; x < 129; ++x) many.setPixel(x, 0, qRgb((x & 31) << 3, (x >> 5) << 3, 0));
  {
    // The inner scope ends this QSaveFile before another is opened on the same path. After
    // cancelWriting(), commit() discards the temporary file and returns false, which is why its
    // result is not checked.
    QSaveFile file(Q(grp));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QImageWriter writer(&file, "grp");
    EXPECT_FALSE(writer.write(many));
    file.cancelWriting();
    file.commit();
  }
  EXPECT_EQ(Bytes(grp), old_grp);
  EXPECT_EQ(Bytes(dir.File("SCENE.PAL")), old_pal);

  const QImage tiles(Q(dir.File("TILES.GRP")));
  QSaveFile file(Q(grp));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(QImageWriter(&file, "grp").write(tiles));
  ASSERT_TRUE(file.commit());
  // Compared after the commit, so this also shows that the QSaveFile received the new picture's
  // bytes; an empty one would have replaced them.
  EXPECT_EQ(Bytes(grp), Bytes(dir.File("TILES.GRP")));
  EXPECT_EQ(Bytes(dir.File("SCENE.PAL")), Bytes(dir.File("TILES.PAL")));
}

// QImageWriter's texts "like" and "palette": an edit saved as RGB goes back
// onto the original's palette file and indices, entries of one colour
// keeping theirs, through a QFile and through a QSaveFile over the original
// itself; a colour the palette lacks is refused, leaving nothing.
TEST(QtPlugin, WriterTextsKeepTheOriginalsPaletteAndIndices) {
  using testing_support::Cat;
  using testing_support::EndRow;
  using testing_support::Literal;
  using testing_support::RunOf;
  TempDir dir;
  // 4 x 2: rows {1 2 1 2} and {3 3 0 0}; entries 1 and 2 are one red.
  const testing_support::Bytes grp = Cat({Literal(1), Literal(2), Literal(1), Literal(2), EndRow(),
                                          RunOf(3, 2), RunOf(0, 2), EndRow(), EndRow()});
  testing_support::Bytes pal(256, 0);
  pal[2] = pal[4] = 0x07, pal[3] = pal[5] = 0xC0;  // red
  pal[6] = 0xF8;                                   // green
  dir.Write("ORIG.GRP", grp);
  dir.Write("ORIG.PAL", pal);
  const QImage rgb = QImage(Q(dir.File("ORIG.GRP"))).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(rgb.isNull());

  QImageWriter writer(Q(dir.File("NEW.GRP")), "grp");
  writer.setText(QStringLiteral("like"), Q(dir.File("ORIG.GRP")));
  ASSERT_TRUE(writer.write(rgb)) << g_warnings.join(" ").toStdString();
  EXPECT_EQ(Bytes(dir.File("NEW.GRP")), Bytes(dir.File("ORIG.GRP")));
  EXPECT_EQ(Bytes(dir.File("NEW.PAL")), Bytes(dir.File("ORIG.PAL")));

  {
    QSaveFile file(Q(dir.File("ORIG.GRP")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QImageWriter over(&file, "grp");
    over.setText(QStringLiteral("like"), Q(dir.File("ORIG.GRP")));
    QImage edited = rgb;
    edited.setPixel(3, 1, rgb.pixel(0, 0));  // red, on entry 1, the lowest red
    ASSERT_TRUE(over.write(edited)) << g_warnings.join(" ").toStdString();
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(Bytes(dir.File("ORIG.GRP")),
            QByteArray("\x01\x02\x01\x02\xFF\x03\x82\x00\x01\xFF\xFF", 11));
  EXPECT_EQ(Bytes(dir.File("ORIG.PAL")), Bytes(dir.File("NEW.PAL")));

  g_warnings.clear();
  QImage foreign = rgb;
  foreign.setPixel(1, 0, qRgb(0, 0, 255));
  QImageWriter refused(Q(dir.File("BLUE.GRP")), "grp");
  refused.setText(QStringLiteral("palette"), Q(dir.File("ORIG.PAL")));
  EXPECT_FALSE(refused.write(foreign));
  EXPECT_TRUE(g_warnings.join(" ").contains(
      QStringLiteral("1 colour is not in the palette: #0000FF on 1 pixel, first at (1, 0)")))
      << g_warnings.join(" ").toStdString();
  EXPECT_FALSE(fs::exists(dir.File("BLUE.GRP")));
  EXPECT_FALSE(fs::exists(dir.File("BLUE.PAL")));
}

// Through a plain QFile: an accepted write replaces the pair whole and leaves
// no other file; a refused one keeps the old pair wherever the file still
// holds it, and where Qt emptied it first, takes the empty file away and
// says that its picture is lost.
TEST(QtPlugin, PlainFileWritesKeepOrReplaceThePair) {
  QImage many(129, 1, QImage::Format_RGB32);
  for (int x = 0; x < 129; ++x) many.setPixel(x, 0, qRgb((x & 31) << 3, (x >> 5) << 3, 0));
  enum Route { ByName, ReadWrite, Append };
  const struct {
    const char* name;
    Route route;
    bool accepted;
  } cases[] = {
      {"by name, accepted", ByName, true},
      {"read-write QFile, accepted", ReadWrite, true},
      {"read-write QFile, refused", ReadWrite, false},
      {"appending QFile, refused", Append, false},
      {"by name, refused", ByName, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CopySamples(dir);
    fs::copy_file(dir.File("SCENE.GRP"), dir.File("KEEP.GRP"));
    fs::copy_file(dir.File("SCENE.PAL"), dir.File("KEEP.PAL"));
    const QImage tiles(Q(dir.File("TILES.GRP")));
    const QImage& image = c.accepted ? tiles : many;
    g_warnings.clear();
    bool written = false;
    if (c.route == ByName) {
      written = QImageWriter(Q(dir.File("KEEP.GRP"))).write(image);
    } else {
      QFile file(Q(dir.File("KEEP.GRP")));
      ASSERT_TRUE(file.open(c.route == ReadWrite ? QIODevice::ReadWrite : QIODevice::Append));
      written = QImageWriter(&file, "grp").write(image);
    }
    EXPECT_EQ(written, c.accepted) << c.name;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      ++files;
      EXPECT_GT(fs::file_size(entry.path()), 0u) << c.name << ": empty " << entry.path();
    }
    const QByteArray pal = Bytes(dir.File("KEEP.PAL"));
    if (c.accepted) {
      EXPECT_EQ(Bytes(dir.File("KEEP.GRP")), Bytes(dir.File("TILES.GRP"))) << c.name;
      EXPECT_EQ(pal, Bytes(dir.File("TILES.PAL"))) << c.name;
    } else {
      EXPECT_EQ(pal, Bytes(dir.File("SCENE.PAL"))) << c.name << ": the old palette";
      EXPECT_TRUE(g_warnings.join(" ").contains("129 distinct colours")) << c.name;
    }
    if (c.accepted || c.route != ByName) {
      EXPECT_EQ(Bytes(dir.File("KEEP.GRP")), Bytes(dir.File(c.accepted ? "TILES.GRP" : "SCENE.GRP")))
          << c.name;
      EXPECT_EQ(files, 10u) << c.name << ": files were left";
    } else {
      EXPECT_FALSE(fs::exists(dir.File("KEEP.GRP"))) << c.name;
      EXPECT_TRUE(g_warnings.join(" ").contains("KEEP.PAL is lost (write through a QSaveFile"))
          << c.name << ": " << g_warnings.join(" ").toStdString();
    }
  }
}

TEST(QtPlugin, NamelessDeviceIsRefusedClearly) {
  TempDir dir;
  CopySamples(dir);
  QBuffer buffer;
  // The buffer holds a real GRP and the format is named, so the plug-in is chosen without a probe
  // and the missing file name is the one reason left to refuse.
  buffer.setData(Bytes(dir.File("SCENE.GRP")));
  g_warnings.clear();
  QImageReader reader(&buffer, "grp");
  EXPECT_TRUE(reader.read().isNull());
  EXPECT_TRUE(g_warnings.join(" ").contains("this device has no file name"))
      << g_warnings.join(" ").toStdString();

  QBuffer out;
  out.open(QIODevice::WriteOnly);
  g_warnings.clear();
  EXPECT_FALSE(QImageWriter(&out, "grp").write(QImage(Q(dir.File("SCENE.GRP")))));
  EXPECT_TRUE(g_warnings.join(" ").contains("this device has no file name"));
  EXPECT_TRUE(out.data().isEmpty());
}

// Probing by content takes only *.grp files that end in FF FF and have a
// palette: a BMP beside a palette of its name, and ending in FF FF, stays a BMP.
TEST(QtPlugin, ContentProbeTakesOnlyGrpNames) {
  TempDir dir;
  CopySamples(dir);
  QImage white(4, 4, QImage::Format_RGB888);
  white.fill(Qt::white);
  // Four pixels of 3 bytes make 12-byte rows, which a BMP need not pad, so the file ends in white
  // pixel bytes. With the palette copied below, only its name sets it apart from a GRP.
  ASSERT_TRUE(white.save(Q(dir.File("TITLE.BMP")), "bmp"));
  ASSERT_TRUE(Bytes(dir.File("TITLE.BMP")).endsWith("\xFF\xFF"));
  fs::copy_file(dir.File("SCENE.PAL"), dir.File("TITLE.PAL"));
  fs::copy_file(dir.File("SCENE.GRP"), dir.File("lower.grp"));
  fs::copy_file(dir.File("SCENE.PAL"), dir.File("lower.PAL"));
  fs::copy_file(dir.File("SCENE.GRP"), dir.File("LONE.GRP"));
  const struct {
    const char* file;
    QByteArray format;
  } cases[] = {
      {"TITLE.BMP", "bmp"}, {"SCENE.GRP", "grp"}, {"lower.grp", "grp"}, {"LONE.GRP", ""},
  };
  for (const auto& c : cases) {
    QImageReader reader(Q(dir.File(c.file)));
    // Makes the reader ignore the file's suffix, so "grp" can be reported only through the
    // plug-in's probe with an empty format. LONE.GRP has no palette, so its format stays empty.
    reader.setDecideFormatFromContent(true);
    EXPECT_EQ(reader.format(), c.format) << c.file;
  }
  QImageReader bmp(Q(dir.File("TITLE.BMP")));
  bmp.setDecideFormatFromContent(true);
  EXPECT_EQ(bmp.read().pixel(0, 0), qRgb(255, 255, 255));
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before the application object so that messages from its start-up are collected too.
  // Qt's messages no longer reach stderr by themselves; they show up where a failing check prints
  // g_warnings.
  qInstallMessageHandler(Collect);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
