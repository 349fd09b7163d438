// Pictograms of the point-of-interest kinds, drawn with QPainter paths of our own
// on a 13-pixel rounded square: fuel pump, P, train, bus, fork and knife, bed, tent.
// Invariant: a pictogram never reaches beyond GFX_ICON_SIZE around its centre, the
// box the label placement keeps free for it.
#include <QPainter>
#include <QPainterPath>

#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "map/records.h"

namespace {

struct icon_look {
  QColor square;
  void (*sign)(QPainter& p);  // in a 13 by 13 box, origin top-left
};

void sign_fuel(QPainter& p) {
  p.fillRect(QRectF(3, 2.5, 5, 8.5), Qt::white);
  p.fillRect(QRectF(4, 3.5, 3, 2.5), QColor(40, 90, 200));  // the pump's window
  p.drawPolyline(QPolygonF({QPointF(8, 5), QPointF(10, 6), QPointF(10, 9.5), QPointF(9, 9.5)}));
}

void sign_parking(QPainter& p) {
  QPainterPath path;
  path.moveTo(4.5, 11);
  path.lineTo(4.5, 2.5);
  path.lineTo(7, 2.5);
  path.quadTo(9.5, 2.5, 9.5, 4.75);
  path.quadTo(9.5, 7, 7, 7);
  path.lineTo(4.5, 7);
  p.drawPath(path);
}

void sign_train(QPainter& p) {
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(3.5, 2, 6, 7), 1.5, 1.5);
  p.setBrush(Qt::NoBrush);
  p.fillRect(QRectF(4.5, 3.5, 4, 2), QColor(180, 40, 40));  // windscreen
  p.drawLine(QPointF(4.5, 9.5), QPointF(3, 11.5));
  p.drawLine(QPointF(8.5, 9.5), QPointF(10, 11.5));
}

void sign_bus(QPainter& p) {
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(2.5, 3, 8, 6), 1, 1);
  p.fillRect(QRectF(3.5, 4, 6, 2), QColor(30, 130, 80));  // windows
  p.drawEllipse(QPointF(4.5, 10), 1, 1);
  p.drawEllipse(QPointF(8.5, 10), 1, 1);
}

void sign_restaurant(QPainter& p) {
  p.drawLine(QPointF(4, 2.5), QPointF(4, 11));  // fork: handle, tines, bridge
  p.drawLine(QPointF(2.75, 2.5), QPointF(2.75, 5));
  p.drawLine(QPointF(5.25, 2.5), QPointF(5.25, 5));
  p.drawLine(QPointF(2.75, 5.5), QPointF(5.25, 5.5));
  QPainterPath blade;  // knife
  blade.moveTo(9, 11);
  blade.lineTo(9, 2.5);
  blade.quadTo(10.5, 4, 10.5, 7);
  blade.lineTo(9, 7);
  p.setBrush(Qt::white);
  p.drawPath(blade);
}

void sign_hotel(QPainter& p) {
  p.drawLine(QPointF(2.5, 3), QPointF(2.5, 10.5));   // headboard
  p.drawLine(QPointF(2.5, 9), QPointF(10.5, 9));     // frame
  p.drawLine(QPointF(10.5, 7), QPointF(10.5, 10.5));  // foot
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(4.5, 6.5), 1.2, 1.2);        // pillow
  p.fillRect(QRectF(6, 6, 4.5, 2), Qt::white);       // blanket
}

void sign_camp(QPainter& p) {
  p.setBrush(Qt::white);
  p.drawPolygon(QPolygonF({QPointF(6.5, 2.5), QPointF(11, 10.5), QPointF(2, 10.5)}));
  p.setBrush(QColor(40, 130, 40));
  p.drawPolygon(QPolygonF({QPointF(6.5, 6), QPointF(8, 10.5), QPointF(5, 10.5)}));  // door
}

const icon_look looks[] = {
    {QColor(40, 90, 200), sign_fuel},       // MAP_POI_gasstation
    {QColor(40, 100, 220), sign_parking},   // MAP_POI_parking
    {QColor(180, 40, 40), sign_train},      // MAP_POI_trainstation
    {QColor(30, 130, 80), sign_bus},        // MAP_POI_busstop
    {QColor(200, 110, 30), sign_restaurant},  // MAP_POI_restaurant
    {QColor(120, 60, 170), sign_hotel},     // MAP_POI_hotel
    {QColor(40, 130, 40), sign_camp},       // MAP_POI_campsite
};
static_assert(sizeof looks / sizeof looks[0] == MAP_POI_unknown, "one pictogram per kind but unknown");

}  // namespace

int gfx_img_draw_icon(image* img, int cx, int cy, int kind) {
  QPainter* p = gfx_img_painter(img);
  if (!p || kind < 0 || kind >= MAP_POI_unknown) return 0;
  const icon_look& look = looks[kind];
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  p->translate(cx - GFX_ICON_SIZE / 2, cy - GFX_ICON_SIZE / 2);
  p->setPen(QPen(QColor(255, 255, 255), 1.0));
  p->setBrush(look.square);
  p->drawRoundedRect(QRectF(0.5, 0.5, GFX_ICON_SIZE - 1, GFX_ICON_SIZE - 1), 2.5, 2.5);
  p->setBrush(Qt::NoBrush);
  p->setPen(QPen(QColor(255, 255, 255), kind == MAP_POI_parking ? 2.0 : 1.2, Qt::SolidLine, Qt::FlatCap));
  look.sign(*p);
  p->restore();
  return 1;
}
