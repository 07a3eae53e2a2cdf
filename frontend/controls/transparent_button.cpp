/*
 * A picture button whose faces come from an image list. Setters store a property and repaint only
 * when it changes. paintEvent draws the background and bevel for the frame style, the face chosen
 * by choose_face, the caption and a focus ring. Mouse input runs through press and release, which
 * share press_latch_ so each press is finished once. tracking_, pressed_, hot_ and down_ decide
 * which face and frame are drawn. A press may open a popup menu, Movable drags the button with the
 * pointer, and a caption mnemonic or Space/Return with focus emits clicked.
 */
#include "controls/transparent_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>

#include "image_list.h"

namespace kavrol {

// Three-state buttons show 0, 1 when hot, or 2 when hot and pressed. Two glyphs show 0 enabled or
// 1 disabled. Three glyphs: pressed gives 1, otherwise hot gives 2, otherwise down gives 1. Four
// glyphs: pressed gives 2, otherwise enabled gives 0 or disabled gives 1. Example with four glyphs
// and index 8: hot and pressed gives 10. The same button pressed but not hot, in Explorer style
// with AutoGray, falls back to 8.
int choose_face(const FaceState& s) {
  int i = 0;
  if (s.three_state) {
    i = s.hot ? (s.pressed ? 2 : 1) : 0;
  } else if (s.num_glyphs == 2) {
    i = s.enabled ? 0 : 1;
  } else if (s.num_glyphs == 3) {
    i = s.pressed ? 1 : s.hot ? 2 : s.down ? 1 : 0;
  } else if (s.num_glyphs == 4) {
    i = s.pressed ? 2 : s.enabled ? 0 : 1;
  }
  if (!s.down && s.frame_style == TFrameStyle::fsExplorer && s.auto_gray && !s.hot) i = 0;
  if (s.num_glyphs == 1) i = 0;
  return i + s.image_index;
}

TTransparentButton::TTransparentButton(QWidget* parent) : QWidget(parent) {
  resize(40, 40);
  setMouseTracking(true);  // every move is reported, held button or not
}

// Each new caption deletes the old shortcut and makes one from the caption's mnemonic, for example
// "&Open" gives Alt+O; a caption without one leaves no shortcut. The shortcut clicks only while
// the button is enabled.
void TTransparentButton::setCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  delete accelerator_;
  accelerator_ = nullptr;
  QKeySequence key = QKeySequence::mnemonic(caption_);
  if (!key.isEmpty()) {
    accelerator_ = new QShortcut(key, this);
    connect(accelerator_, &QShortcut::activated, this, [this] {
      if (isEnabled()) emit clicked();
    });
  }
  update();
}

void TTransparentButton::setImageList(const ImageList* list) {
  image_list_ = list;
  update();
}

// Expands to setters that return without repainting when the value is unchanged.
#define KAVROL_REPAINTING_SETTER(name, member, type) \
  void TTransparentButton::name(type value) {        \
    if (member == value) return;                     \
    member = value;                                  \
    update();                                        \
  }
KAVROL_REPAINTING_SETTER(setImageIndex, image_index_, int)
KAVROL_REPAINTING_SETTER(setTransparent, transparent_, bool)
KAVROL_REPAINTING_SETTER(setFrameStyle, frame_style_, TFrameStyle)
KAVROL_REPAINTING_SETTER(setBorderWidth, border_width_, unsigned)
KAVROL_REPAINTING_SETTER(setSpacing, spacing_, int)
KAVROL_REPAINTING_SETTER(setTextAlign, text_align_, TTextAlign)
KAVROL_REPAINTING_SETTER(setWordWrap, word_wrap_, bool)
#undef KAVROL_REPAINTING_SETTER

void TTransparentButton::setNumGlyphs(int count) {
  // Clamping comes before the equality check, so 0 becomes 1 and 6 becomes 4. Setting 6 on a
  // four-glyph button does nothing.
  count = std::clamp(count, 1, 4);
  if (count == num_glyphs_) return;
  num_glyphs_ = count;
  update();
}

// Sets tracking and pressed along with down, and always repaints. While down_ is set, release and
// moves outside the button leave these flags alone, so it stays sunk until setDown(false).
void TTransparentButton::setDown(bool on) {
  down_ = on;
  tracking_ = on;
  pressed_ = on;
  update();
}

// Enabled comes from the widget itself, not from a stored flag.
int TTransparentButton::currentFace() const {
  FaceState state;
  state.three_state = three_state_;
  state.hot = hot_;
  state.pressed = pressed_;
  state.down = down_;
  state.enabled = isEnabled();
  state.auto_gray = auto_gray_;
  state.num_glyphs = num_glyphs_;
  state.frame_style = frame_style_;
  state.image_index = image_index_;
  return choose_face(state);
}

// ---- painting ------------------------------------------------------------

namespace {

// A bevel `width` lines deep: top and left in one colour, bottom and right in
// the other, each line one pixel inside the last. Width 0 draws nothing.
void frame3d(QPainter& painter, QRect& rect, const QColor& top, const QColor& bottom,
             unsigned width) {
  // The rectangle shrinks in place, so the caller's next frame3d draws inside this ring. The loop
  // also stops once the rectangle collapses, so a wide border on a small button draws fewer rings.
  for (unsigned n = 0; n < width && rect.width() > 0 && rect.height() > 0; ++n) {
    painter.setPen(top);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(bottom);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    rect.adjust(1, 1, -1, -1);
  }
}

// ttaCenter belongs to none of these four groups, and ttaLeft and ttaRight are neither top nor
// bottom.
bool is_top(TTextAlign a) {
  return a == TTextAlign::ttaTopLeft || a == TTextAlign::ttaTop || a == TTextAlign::ttaTopRight;
}
bool is_bottom(TTextAlign a) {
  return a == TTextAlign::ttaBottomLeft || a == TTextAlign::ttaBottom ||
         a == TTextAlign::ttaBottomRight;
}
bool is_left(TTextAlign a) {
  return a == TTextAlign::ttaTopLeft || a == TTextAlign::ttaLeft || a == TTextAlign::ttaBottomLeft;
}
bool is_right(TTextAlign a) {
  return a == TTextAlign::ttaTopRight || a == TTextAlign::ttaRight ||
         a == TTextAlign::ttaBottomRight;
}

}  // namespace

void TTransparentButton::paint_frames(QPainter& painter) {
  const QPalette& p = palette();
  const QColor face = p.color(QPalette::Button), light = p.color(QPalette::Light),
               shadow = p.color(QPalette::Dark), dark = p.color(QPalette::Shadow),
               black = Qt::black;
  const QRect whole = rect();

  // 1. Background.
  QPen border(Qt::black);
  border.setWidth(static_cast<int>(border_width_));
  if (frame_style_ == TFrameStyle::fsIndent) border.setColor(shadow);
  const bool outlined = frame_style_ == TFrameStyle::fsRegular || frame_style_ == TFrameStyle::fsIndent;
  // An opaque button is filled with the face colour; a transparent one leaves the parent showing.
  // Regular and Indent get an outline either way.
  if (!transparent_) {
    painter.fillRect(whole, face);
    if (outlined) {
      painter.setPen(border);
      painter.setBrush(face);
      // With a one-pixel pen, drawRect covers one pixel more to the right and bottom, so the
      // rectangle is shrunk to stay inside the widget.
      painter.drawRect(whole.adjusted(0, 0, -1, -1));
    }
  } else if (outlined) {
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(whole.adjusted(0, 0, -1, -1));
  }

  // 2. Pressed frame, around the rectangle grown by one pixel.
  if (pressed_ && frame_style_ != TFrameStyle::fsNone) {
    // For a 40 by 40 button, r spans -1 to 39 on each axis. The outer top and left lines fall just
    // outside the widget, and the bottom and right ones land on its last pixel.
    QRect r = whole.adjusted(-1, -1, 1, 1).adjusted(0, 0, -1, -1);
    switch (frame_style_) {
      case TFrameStyle::fsRegular:
      case TFrameStyle::fsIndent:
        // Regular and Indent draw two rings when pressed. Explorer draws only while hot or down,
        // border_width_ deep, with colours swapped by ShowPressed. The other styles draw nothing
        // when ShowPressed is off.
        if (show_pressed_) {
          frame3d(painter, r, black, light, 1);
          frame3d(painter, r, shadow, face, 1);
        }
        break;
      case TFrameStyle::fsExplorer:
        if (hot_ || down_) {
          frame3d(painter, r, show_pressed_ ? shadow : light, show_pressed_ ? light : shadow,
                  border_width_);
        }
        break;
      case TFrameStyle::fsLight:
        if (show_pressed_) frame3d(painter, r, shadow, light, 1);
        break;
      case TFrameStyle::fsDark:
        if (show_pressed_) frame3d(painter, r, dark, face, 1);
        break;
      case TFrameStyle::fsMono:
        if (show_pressed_) frame3d(painter, r, dark, light, 1);
        break;
      case TFrameStyle::fsNone:
        break;
    }
  }

  // 3. Raised frame.
  if (!pressed_) {
    // Explorer raises only while hot, so an idle Explorer button has no bevel. Indent's
    // shadow-above ring makes it look sunk even at rest.
    QRect r = whole.adjusted(0, 0, -1, -1);
    switch (frame_style_) {
      case TFrameStyle::fsRegular:
        frame3d(painter, r, light, black, 1);
        frame3d(painter, r, face, shadow, 1);
        break;
      case TFrameStyle::fsIndent:
        frame3d(painter, r, shadow, light, 1);
        break;
      case TFrameStyle::fsExplorer:
        if (hot_) frame3d(painter, r, light, shadow, border_width_);
        break;
      case TFrameStyle::fsLight:
        frame3d(painter, r, light, shadow, 1);
        break;
      case TFrameStyle::fsDark:
        frame3d(painter, r, face, dark, 1);
        break;
      case TFrameStyle::fsMono:
        frame3d(painter, r, light, dark, 1);
        break;
      case TFrameStyle::fsNone:
        break;
    }
  }
}

// Example: height 40, a 16-pixel image and spacing 2 centre the face at top 12. A top caption
// moves it to 22 and a bottom caption to 2. Only ttaLeft and ttaRight move it sideways, to the
// opposite edge. Without an image list the face is the whole widget.
QRect TTransparentButton::face_rect() const {
  if (image_list_ == nullptr) return rect();
  const int w = image_list_->width(), h = image_list_->height();
  int top = (height() - h) / 2;
  if (is_bottom(text_align_)) top = spacing_;
  if (is_top(text_align_)) top = height() - h - spacing_;
  int left = (width() - w) / 2;
  if (text_align_ == TTextAlign::ttaLeft) left = width() - w - spacing_;
  if (text_align_ == TTextAlign::ttaRight) left = spacing_;
  return {left, top, w, h};
}

void TTransparentButton::paint_caption(QPainter& painter, const QRect& face) {
  const int flags = Qt::TextShowMnemonic | Qt::AlignCenter | (word_wrap_ ? Qt::TextWordWrap : 0);
  QFontMetrics metrics(font());
  // With word wrap the caption is measured within the widget's width; without it, on one unbounded
  // line.
  QRect box = word_wrap_ ? metrics.boundingRect(QRect(0, 0, width(), 0xFFFF), flags, caption_)
                         : metrics.boundingRect(QRect(0, 0, 0xFFFF, 0xFFFF),
                                                Qt::TextShowMnemonic, caption_);
  const int tw = box.width(), th = box.height();
  int x = width() / 2 - tw / 2;
  if (is_left(text_align_)) x = spacing_;
  if (is_right(text_align_)) x = width() - spacing_ - tw;
  int y = height() / 2 - th / 2;
  // Top and bottom captions sit beyond the face, spacing_ away from it.
  if (is_top(text_align_)) y = face.top() - th - spacing_;
  if (is_bottom(text_align_)) y = face.top() + face.height() + spacing_;
  QRect place(x, y, tw, th);
  if (pressed_ && show_pressed_) place.translate(1, 1);
  if (isEnabled()) {
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(place, flags, caption_);
  } else {
    painter.setPen(palette().color(QPalette::Light));
    painter.drawText(place.translated(1, 1), flags, caption_);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawText(place, flags, caption_);
  }
}

// Painted in order: frames, face, caption, focus ring, so later layers cover earlier ones. A
// transparent button draws its face at the origin and ignores face_rect and the pressed offset.
// Three-state buttons never shift, because they have their own pressed face.
void TTransparentButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_frames(painter);
  const QRect face = face_rect();
  if (image_list_ != nullptr) {
    QPixmap picture = image_list_->face(currentFace());
    if (!picture.isNull()) {
      if (transparent_) {
        painter.drawPixmap(0, 0, picture);
      } else {
        QPoint at = face.topLeft();
        if (pressed_ && show_pressed_ && !three_state_) at += QPoint(1, 1);
        painter.drawPixmap(at, picture);
      }
    }
  }
  if (!caption_.isEmpty()) paint_caption(painter, face);
  if (hasFocus()) {  // where the keyboard is, as a dotted ring
    painter.setPen(QPen(palette().color(QPalette::HighlightedText), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
  }
}

void TTransparentButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Auto-repeat is ignored, so holding Space clicks once. These keys are accepted even while
      // disabled, so they never reach the parent.
      if (isEnabled() && !event->isAutoRepeat()) emit clicked();
      event->accept();
      return;
    default: QWidget::keyPressEvent(event);
  }
}

void TTransparentButton::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Repaints to show or remove the focus ring.
  update();
}

void TTransparentButton::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

// ---- mouse ---------------------------------------------------------------

void TTransparentButton::set_pressed(bool on) {
  // Mouse moves call this often, so it repaints only on a change.
  if (pressed_ == on) return;
  pressed_ = on;
  update();
}

void TTransparentButton::press(Qt::MouseButton button, QPoint position) {
  // The latch rejects a second press, such as a double-click event, until release clears it.
  // mouseDown is emitted even for a press outside the button.
  if (!isEnabled() || press_latch_) return;
  press_latch_ = true;
  emit mouseDown(button, position);
  if (movable_) anchor_ = position;
  if (rect().contains(position)) {
    tracking_ = true;
    pressed_ = true;
    update();
  }
  if (popup_menu_ != nullptr) {
    // exec blocks until the menu closes. The menu opens at the button's bottom-left corner, and no
    // clicked follows because popup_menu_ is set.
    popup_menu_->exec(mapToGlobal(QPoint(0, height())));
    // The release that belongs to this press may have gone to the menu: the
    // press ends here, and a late release finds no press to finish.
    release(button, position);
  }
}

void TTransparentButton::release(Qt::MouseButton button, QPoint position) {
  if (!press_latch_) return;  // no press of ours to finish
  press_latch_ = false;
  // A click needs the press to have started inside, the pointer inside on release, and no popup
  // menu. While down_ is set, mouseUp is skipped and the flags stay, but clicked can still fire.
  const bool click = tracking_ && rect().contains(position) && popup_menu_ == nullptr;
  if (!down_) {
    emit mouseUp(button, position);
    tracking_ = false;
    pressed_ = false;
    update();
  }
  if (click) emit clicked();
}

void TTransparentButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();  // the host window's menu takes the other buttons
    return;
  }
  press(event->button(), event->position().toPoint());
}

// Qt sends press, release, double-click, release. The first release clears the latch, so each half
// of a double click gives its own clicked.
void TTransparentButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TTransparentButton::mouseMoveEvent(QMouseEvent* event) {
  if (!isEnabled()) return;
  const QPoint position = event->position().toPoint();
  emit mouseMove(position);
  if (!tracking_) return;
  // Shifts the widget by the pointer's offset from the grab point. With anchor (5,5) and the
  // pointer at (12,8), it moves by (7,3), which keeps the grab point under the pointer.
  if (movable_) move(pos() + position - anchor_);
  if (rect().contains(position)) {
    set_pressed(true);
  } else if (!down_) {
    set_pressed(false);
  }
}

void TTransparentButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Disabling already cleared the latch in changeEvent, so a release after that has nothing to
  // finish.
  if (!isEnabled()) return;
  release(event->button(), event->position().toPoint());
}

void TTransparentButton::enterEvent(QEnterEvent*) {
  if (!isEnabled()) return;
  hot_ = true;
  emit mouseEnter();
  // Only Explorer frames and three-state faces change look with hot_, so only they repaint here.
  if (frame_style_ == TFrameStyle::fsExplorer || three_state_) update();
}

void TTransparentButton::leaveEvent(QEvent*) {
  // Disabling clears hot_, so leaving a disabled button emits no mouseExit.
  if (!hot_) return;
  hot_ = false;
  emit mouseExit();
  if (frame_style_ == TFrameStyle::fsExplorer || three_state_) update();
}

void TTransparentButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    if (!isEnabled()) {
      // Clears every press and hover flag, so an interrupted press never finishes later and the
      // button comes back idle; down_ is kept. Both enabling and disabling repaint, since face and
      // caption colours depend on the state.
      pressed_ = tracking_ = press_latch_ = hot_ = false;
    }
    update();
  }
  QWidget::changeEvent(event);
}

}  // namespace kavrol
