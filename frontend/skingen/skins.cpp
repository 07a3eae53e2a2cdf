/*
 * Generates the skin files that the main window loads. For each of three themes it draws a face
 * picture, a welcome picture and one picture strip per button, then writes skin.ini with each
 * button's position. The Theme table drives all of the drawing: outline and hole paths shape the
 * face, colours tint the body and buttons, and places set both the painted wells and the ini
 * positions. Art is painted antialiased with alpha, then on_magenta flattens it to opaque colour
 * on magenta, so the see-through parts are one exact colour. write_skins also writes the program
 * icon at the desktop's usual icon sizes.
 */
#include "skins.h"

#include <array>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTextStream>

#include "icons.h"

namespace skingen {
namespace {

// Opaque magenta, used for every pixel meant to be see-through.
constexpr QRgb kMagenta = 0xFFFF00FF;
constexpr int kButtonCount = 11;
// Entry i is drawn on button i + 1; the order matches kCaptions and each theme's places.
const Icon kIcons[kButtonCount] = {Icon::kMpeg1, Icon::kMpeg2, Icon::kVcd,  Icon::kDvd,
                                   Icon::kDivx,  Icon::kAvi,   Icon::kExit, Icon::kMenu,
                                   Icon::kSkin,  Icon::kHelp,  Icon::kHome};
const char* const kCaptions[kButtonCount] = {"MPEG-1", "MPEG-2", "VCD",  "DVD",  "DivX", "AVI",
                                             "Exit",   "Menu",   "Skin", "Help", "Home"};

// Outline shape shared by a theme's buttons and the sunken wells beneath them.
enum class ButtonShape { kCircle, kRoundSquare, kHexagon };

// One skin's look. face is the picture size, button is the side of each square button in pixels,
// and places holds the top-left corner of each button.
struct Theme {
  QSize face;
  QPainterPath (*outline)(const QSize&);
  QPainterPath (*holes)();  // see-through openings inside the outline
  QColor body_top, body_bottom, rim, panel, title, caption;
  QColor button_top, button_bottom, button_rim, glow;
  Ink ink;
  ButtonShape shape;
  int button;
  std::array<QPoint, kButtonCount> places;
  QPointF title_at;  // centre of the title
  double title_size;
};

// ---- outlines ------------------------------------------------------------

QPainterPath azure_outline(const QSize&) {
  // The window body is a large rounded rectangle, united with a title tab at top left, a round
  // dome at right and a wave below.
  QPainterPath body;
  body.addRoundedRect(QRectF(4, 18, 470, 196), 48, 48);
  QPainterPath tab;
  tab.addRoundedRect(QRectF(28, 2, 214, 46), 18, 18);
  QPainterPath dome;
  dome.addEllipse(QPointF(430, 44), 40, 40);
  QPainterPath lip;  // a wave along the bottom edge
  lip.moveTo(120, 200);
  // The curve's lowest point at t = 0.5 is 0.125·200 + 0.375·236 + 0.375·236 + 0.125·200 = 227,
  // just inside the 228-pixel face height.
  lip.cubicTo(180, 236, 300, 236, 360, 200);
  lip.closeSubpath();
  return body.united(tab).united(dome).united(lip);
}

QPainterPath no_holes() { return {}; }

QPainterPath ember_outline(const QSize&) {
  QPolygonF shape;
  // Corners are cut at 30 pixels; a notch dips to (243, 34) at the top middle, and a tab hangs
  // down to y = 228 at the bottom.
  shape << QPointF(34, 8) << QPointF(214, 8) << QPointF(243, 34) << QPointF(272, 8)
        << QPointF(452, 8) << QPointF(482, 38) << QPointF(482, 178) << QPointF(452, 208)
        << QPointF(330, 208) << QPointF(314, 228) << QPointF(172, 228) << QPointF(156, 208)
        << QPointF(34, 208) << QPointF(4, 178) << QPointF(4, 38);
  QPainterPath path;
  path.addPolygon(shape);
  path.closeSubpath();
  return path;
}

QPainterPath ember_holes() {
  QPainterPath porthole;
  // The porthole is centred at x = 243, under the top notch, and is subtracted from the body in
  // face_picture.
  porthole.addEllipse(QPointF(243, 76), 15, 15);
  return porthole;
}

QPainterPath meadow_outline(const QSize&) {
  QPainterPath body;
  body.addEllipse(QRectF(6, 24, 464, 200));
  QPainterPath ears;
  ears.addEllipse(QPointF(92, 40), 36, 36);
  ears.addEllipse(QPointF(384, 40), 36, 36);
  QPainterPath leaf;  // a leaf tip at the top middle
  leaf.moveTo(198, 34);
  // The quadratic peak is 0.25·34 + 0.5·(−8) + 0.25·34 = 13, so the leaf stays inside the picture
  // despite the negative control point.
  leaf.quadTo(238, -8, 278, 34);
  leaf.closeSubpath();
  return body.united(ears).united(leaf);
}

const Theme& theme(int skin) {
  static const Theme themes[3] = {
      {QSize(478, 228), azure_outline, no_holes,
       QColor(0x5B, 0xA8, 0xF0), QColor(0x10, 0x3E, 0x86), QColor(0x0A, 0x24, 0x52),
       QColor(0x16, 0x4F, 0xA3), QColor(0xFF, 0xFF, 0xFF), QColor(0xD8, 0xEC, 0xFF),
       QColor(0x7D, 0xC4, 0xFF), QColor(0x1C, 0x5C, 0xC0), QColor(0x08, 0x2A, 0x60),
       QColor(0xFF, 0xE0, 0x6A),
       {QColor(0xFF, 0xFF, 0xFF), QColor(0xFF, 0xC8, 0x3C), QColor(0x1C, 0x5C, 0xC0)},
       ButtonShape::kCircle, 44,
       {QPoint(30, 60), {100, 60}, {170, 60}, {240, 60}, {310, 60}, {380, 60},
        {50, 142}, {135, 142}, {220, 142}, {305, 142}, {390, 142}},
       QPointF(135, 25), 16},
      {QSize(486, 232), ember_outline, ember_holes,
       QColor(0x4A, 0x4D, 0x55), QColor(0x1A, 0x1B, 0x20), QColor(0xFF, 0x7A, 0x1A),
       QColor(0x2A, 0x2C, 0x32), QColor(0xFF, 0x9A, 0x3C), QColor(0xF0, 0xC8, 0xA0),
       QColor(0x5A, 0x5E, 0x68), QColor(0x24, 0x26, 0x2C), QColor(0xFF, 0x7A, 0x1A),
       QColor(0xFF, 0xB0, 0x40),
       {QColor(0xFF, 0x9A, 0x3C), QColor(0xFF, 0xE2, 0xB0), QColor(0x30, 0x32, 0x38)},
       ButtonShape::kRoundSquare, 42,
       {QPoint(30, 52), {100, 52}, {170, 52}, {274, 52}, {344, 52}, {414, 52},
        {52, 124}, {138, 124}, {222, 124}, {306, 124}, {392, 124}},
       QPointF(243, 199), 15},
      {QSize(476, 228), meadow_outline, no_holes,
       QColor(0xB8, 0xE8, 0x8C), QColor(0x3C, 0x8A, 0x3A), QColor(0x23, 0x55, 0x20),
       QColor(0xF4, 0xF8, 0xE0), QColor(0x1E, 0x4A, 0x1C), QColor(0x1E, 0x4A, 0x1C),
       QColor(0xFF, 0xFB, 0xE8), QColor(0xD8, 0xE8, 0xB0), QColor(0x35, 0x6E, 0x2E),
       QColor(0xFF, 0x8C, 0x42),
       {QColor(0x2E, 0x6B, 0x2A), QColor(0xE8, 0x7D, 0x1E), QColor(0xFF, 0xFB, 0xE8)},
       ButtonShape::kHexagon, 46,
       {QPoint(62, 68), {122, 68}, {182, 68}, {248, 68}, {308, 68}, {368, 68},
        {100, 140}, {160, 140}, {220, 140}, {280, 140}, {340, 140}},
       QPointF(238, 52), 15},
  };
  // skin indexes the three-entry table directly: the callers pass only 0, 1 and 2. The reference
  // points into static storage.
  return themes[skin];
}

// ---- shared drawing ---------------------------------------------------------

QFont font(double pixels, bool bold) {
  QFont f("DejaVu Sans");
  // The size is rounded to whole pixels; for example, 15.0 gives 15.
  f.setPixelSize(static_cast<int>(std::lround(pixels)));
  f.setBold(bold);
  return f;
}

// Pixels more than half covered keep their colour at full strength, the rest
// become magenta: edges stay crisp, with no pink fringe where the window's
// outline is cut.
QImage on_magenta(const QImage& art) {
  QImage out(art.size(), QImage::Format_RGB32);
  for (int y = 0; y < art.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(art.constScanLine(y));
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < art.width(); ++x) {
      const int a = qAlpha(in[x]);
      if (a < 128) {
        line[x] = kMagenta;
        continue;
      }
      // ARGB32_Premultiplied: undo the premultiplication.
      QRgb c = qRgb(qRed(in[x]) * 255 / a, qGreen(in[x]) * 255 / a, qBlue(in[x]) * 255 / a);
      // A drawn pixel that lands exactly on magenta is nudged to red 0xFE, so only pixels meant to
      // be see-through keep the cut colour.
      if ((c & 0xFFFFFF) == 0xFF00FF) c = qRgb(0xFE, 0x00, 0xFF);  // never see-through by chance
      line[x] = c;
    }
  }
  return out;
}

QPainterPath button_path(ButtonShape shape, const QRectF& r) {
  QPainterPath path;
  switch (shape) {
    case ButtonShape::kCircle:
      path.addEllipse(r);
      break;
    case ButtonShape::kRoundSquare:
      // The corner radius is 24% of the width: a 42-pixel button gets a radius of about 10.
      path.addRoundedRect(r, r.width() * 0.24, r.width() * 0.24);
      break;
    case ButtonShape::kHexagon: {
      QPolygonF hex;
      for (int i = 0; i < 6; ++i) {
        // The first vertex sits at −90°, straight up, so the hexagon has a point at top and
        // bottom.
        double a = (60.0 * i - 90) * M_PI / 180;
        hex << r.center() + QPointF(std::cos(a) * r.width() / 2, std::sin(a) * r.height() / 2);
      }
      path.addPolygon(hex);
      path.closeSubpath();
      break;
    }
  }
  return path;
}

QColor grey(const QColor& c) {
  int g = qGray(c.rgb());
  // The grey is squeezed toward 150: 0 maps to 100, 255 to 185, and 60 to 120.
  g = 150 + (g - 150) / 3;  // flat and light: plainly disabled
  return QColor(g, g, g);
}

enum Face { kNormal, kPressed, kHot, kDisabled };

QImage button_face(const Theme& t, int button, Face face) {
  const int s = t.button;
  QImage art(s, s, QImage::Format_ARGB32_Premultiplied);
  art.fill(Qt::transparent);
  QPainter p(&art);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the antialiased rim inside the s by s image.
  const QRectF cell(0.5, 0.5, s - 1.0, s - 1.0);
  const QPainterPath shape = button_path(t.shape, cell);

  QColor top = t.button_top, bottom = t.button_bottom, rim = t.button_rim;
  Ink ink = t.ink;
  // Pressed swaps the gradient, so the button looks lit from below, then darkens both ends.
  if (face == kPressed) std::swap(top, bottom), top = top.darker(115), bottom = bottom.darker(110);
  if (face == kHot) top = top.lighter(125), bottom = bottom.lighter(125);
  if (face == kDisabled) {
    top = grey(top), bottom = grey(bottom), rim = grey(rim);
    ink = {QColor(0x6E, 0x6E, 0x6E), QColor(0xC8, 0xC8, 0xC8), grey(ink.back)};
  }
  QLinearGradient fill(0, 0, 0, s);
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  p.fillPath(shape, fill);
  if (face != kPressed) {  // a gloss on the upper half
    QLinearGradient gloss(0, 0, 0, s * 0.55);
    gloss.setColorAt(0, QColor(255, 255, 255, face == kDisabled ? 40 : 110));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    // The gloss is clipped to the upper part of the button: for s = 44 the gloss shape ends about
    // 17.6 pixels above the bottom.
    p.fillPath(shape.intersected(button_path(t.shape, cell.adjusted(3, 2, -3, -s * 0.4))), gloss);
  }
  p.setPen(QPen(rim, face == kHot ? 1.2 : 1.6));
  p.drawPath(shape);
  if (face == kHot) {  // a bright ring shows where the mouse is
    p.setPen(QPen(t.glow, 2.0));
    p.drawPath(button_path(t.shape, cell.adjusted(2, 2, -2, -2)));
  }
  if (face == kPressed) {  // the inner shadow of a pushed button
    p.setPen(QPen(QColor(0, 0, 0, 90), 2.0));
    p.drawPath(button_path(t.shape, cell.adjusted(1.5, 1.5, -1.5, -1.5)));
  }
  // The icon gets 20% margins: s = 44 leaves 8.8 pixels on each side and a box about 25 pixels
  // wide.
  const double inset = s * 0.2;
  QRectF box = cell.adjusted(inset, inset, -inset, -inset);
  if (face == kPressed) box.translate(1, 1);
  // Clipping keeps icon strokes inside the button outline.
  p.setClipPath(shape);
  draw_icon(p, kIcons[button], box, ink);
  p.end();
  return on_magenta(art);
}

QImage button_strip(const Theme& t, int button) {
  // The four faces sit left to right in Face order: normal, pressed, hot, disabled. A 44-pixel
  // button gives a 176 by 44 strip, and dividing the width by four recovers one face.
  QImage strip(t.button * 4, t.button, QImage::Format_RGB32);
  QPainter p(&strip);
  for (int face = 0; face < 4; ++face) {
    p.drawImage(face * t.button, 0, button_face(t, button, static_cast<Face>(face)));
  }
  return strip;
}

QImage face_picture(const Theme& t) {
  QImage art(t.face, QImage::Format_ARGB32_Premultiplied);
  art.fill(Qt::transparent);
  QPainter p(&art);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Holes are cut from the body, so they stay transparent and become magenta.
  const QPainterPath body = t.outline(t.face).subtracted(t.holes());

  QLinearGradient fill(0, 0, 0, t.face.height());
  fill.setColorAt(0, t.body_top);
  fill.setColorAt(1, t.body_bottom);
  p.fillPath(body, fill);
  // A soft highlight across the top, then the rim.
  QLinearGradient sheen(0, 0, 0, t.face.height() * 0.45);
  sheen.setColorAt(0, QColor(255, 255, 255, 70));
  sheen.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillPath(body, sheen);
  p.setPen(QPen(t.rim, 3));
  p.drawPath(body);

  // Sunken wells under the buttons, and their captions.
  p.setFont(font(10, true));
  for (int i = 0; i < kButtonCount; ++i) {
    // Each well is 3 pixels larger than its button on every side, so a rim shows around the
    // button.
    const QRectF well = QRectF(t.places[i], QSizeF(t.button, t.button)).adjusted(-3, -3, 3, 3);
    QPainterPath hollow = button_path(t.shape, well);
    p.fillPath(hollow, t.panel);
    p.setPen(QPen(t.rim, 1));
    p.drawPath(hollow);
    p.setPen(t.caption);
    // The caption is centred in a 64-pixel box just below the well.
    p.drawText(QRectF(well.center().x() - 32, well.bottom() + 1, 64, 13), Qt::AlignCenter,
               kCaptions[i]);
  }
  p.setFont(font(t.title_size, true));
  // The title box is 260 by 24, centred on title_at.
  QRectF title(t.title_at.x() - 130, t.title_at.y() - 12, 260, 24);
  p.setPen(QColor(0, 0, 0, 90));
  // A translucent black copy, offset by one pixel, is drawn first as the title's shadow.
  p.drawText(title.translated(1, 1), Qt::AlignCenter, "Kavrol Video Convert");
  p.setPen(t.title);
  p.drawText(title, Qt::AlignCenter, "Kavrol Video Convert");
  p.end();
  return on_magenta(art);
}

QImage welcome_picture(const Theme& t) {
  QImage art(320, 240, QImage::Format_RGB32);
  QPainter p(&art);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient fill(0, 0, 0, 240);
  fill.setColorAt(0, t.body_top);
  fill.setColorAt(1, t.body_bottom);
  p.fillRect(art.rect(), fill);
  QRadialGradient spot(QPointF(160, 96), 120);
  spot.setColorAt(0, QColor(255, 255, 255, 90));
  spot.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(art.rect(), spot);
  Ink ink = t.ink;
  ink.back = t.body_bottom;
  draw_icon(p, Icon::kAvi, QRectF(112, 36, 96, 96), ink);
  p.setFont(font(20, true));
  p.setPen(t.title);
  p.drawText(QRectF(0, 140, 320, 30), Qt::AlignCenter, "Kavrol Video Convert");
  p.setFont(font(12, false));
  p.setPen(t.caption);
  p.drawText(QRectF(0, 172, 320, 20), Qt::AlignCenter, "The picture being converted shows here");
  p.end();
  return art;
}

// Drawn on a 64-unit grid and scaled, so every size is drawn, not resampled.
QImage program_icon(int size = 64) {
  // The icon is drawn on a 64-unit grid scaled to the requested size; for example, 16 gives a
  // scale of 0.25.
  QImage art(size, size, QImage::Format_ARGB32_Premultiplied);
  art.fill(Qt::transparent);
  QPainter p(&art);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
  QLinearGradient fill(0, 0, 0, 64);
  fill.setColorAt(0, QColor(0x5B, 0xA8, 0xF0));
  fill.setColorAt(1, QColor(0x10, 0x3E, 0x86));
  p.fillPath(tile, fill);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 60));
  for (int i = 0; i < 4; ++i) {  // sprocket holes
    p.drawRect(QRectF(10 + i * 12, 7, 6, 5));
    p.drawRect(QRectF(10 + i * 12, 52, 6, 5));
  }
  QPolygonF play;
  play << QPointF(24, 18) << QPointF(46, 32) << QPointF(24, 46);
  p.setBrush(Qt::white);
  p.drawPolygon(play);
  p.setBrush(QColor(0xFF, 0xC8, 0x3C));
  p.drawEllipse(QPointF(46, 46), 7, 7);
  p.end();
  return art;
}

bool save_bmp(const QImage& image, const QString& path) {
  // Converting to RGB32 first means the BMP carries no alpha.
  return image.convertToFormat(QImage::Format_RGB32).save(path, "BMP");
}

bool write_skin(int skin, const QString& folder) {
  const Theme& t = theme(skin);
  // mkpath creates any missing parent folders and also succeeds when the folder already exists.
  if (!QDir().mkpath(folder)) return false;
  bool ok = save_bmp(face_picture(t), folder + "/face.bmp") &&
            save_bmp(welcome_picture(t), folder + "/welcome.bmp");
  QString ini = "[Controls]\n";
  // The loop stops at the first picture that fails, so later strips are not written.
  for (int i = 0; i < kButtonCount && ok; ++i) {
    const int number = i + 1;
    const int picture = number == 11 ? 12 : number;  // button 11 uses ctrl12.bmp
    ok = save_bmp(button_strip(t, i), QString("%1/ctrl%2.bmp").arg(folder).arg(picture));
    // Each line reads number=x,y; for the first theme, button 1 gives "1=30,60".
    ini += QString("%1=%2,%3\n").arg(number).arg(t.places[i].x()).arg(t.places[i].y());
  }
  QSaveFile file(folder + "/skin.ini");
  // skin.ini is written only when every picture was saved; QSaveFile's commit makes the file
  // appear whole or not at all.
  if (!ok || !file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  file.write(ini.toLatin1());
  return file.commit();
}

}  // namespace

bool write_skins(const QString& folder) {
  for (int skin = 0; skin < 3; ++skin) {
    // Skins go to SKIN0, SKIN1 and SKIN2. The first failure returns false and leaves the folders
    // already written in place.
    if (!write_skin(skin, QString("%1/SKIN%2").arg(folder).arg(skin))) return false;
  }
  // The desktop's icon theme takes the icon at each of its usual sizes.
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    // Example path for size 48: folder/icons/hicolor/48x48/apps/kavrol.png.
    const QString theme_folder = QString("%1/icons/hicolor/%2x%2/apps").arg(folder).arg(size);
    if (!QDir().mkpath(theme_folder) || !program_icon(size).save(theme_folder + "/kavrol.png", "PNG"))
      return false;
  }
  // A 64-pixel copy is also placed at the top of the folder.
  return program_icon().save(folder + "/kavrol.png", "PNG");
}

}  // namespace skingen
