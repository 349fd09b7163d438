// The icon of the menu entry: a valid SVG that Qt draws, opaque in its middle and
// transparent in its corners (a rounded tile), written as a PNG for a look.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

TEST(Icon, DrawsAsARoundedTile) {
  int argc = 1;
  char name[] = "icon_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QSvgRenderer svg(QString(VARNEL_SOURCE_DIR "/dist/org.varnel.Varnel.svg"));
  ASSERT_TRUE(svg.isValid());
  for (int size : {16, 48, 128}) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    svg.render(&p);
    p.end();
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << size;
    EXPECT_EQ(qAlpha(img.pixel(size / 2, size / 2)), 255) << size;
    if (size == 128) img.save("icon-128.png");
  }
}
