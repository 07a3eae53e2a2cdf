/*
 * Builds the borderless main window: a label showing the skin's face picture fills the window,
 * eleven picture buttons sit on it, and a right-click menu repeats their commands. The constructor
 * reads the stored skin number and draws a built-in design face. It then calls loadSkin, which
 * swaps in the skin folder's face.bmp, fills each button's image list from its ctrl picture and
 * its skin.ini placement, and reshapes the window from the face. Clicks and menu items reach the
 * conversion, disc, information, help and about windows; setWindows must supply those dialogs
 * before their commands do anything.
 */
#include "main_window.h"

#include <cstdio>

#include <QContextMenuEvent>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QUrl>

#include "about_box.h"
#include "app_paths.h"
#include "controls/transparent_button.h"
#include "conversion_commands.h"
#include "convert_dialog.h"
#include "desktop.h"
#include "engine_binding.h"
#include "info_dialog.h"
#include "media_report.h"
#include "disc_dialog.h"
#include "popup_menu.h"
#include "settings_file.h"
#include "skin_catalog.h"
#include "vendor.h"
#include "window_shape.h"

namespace kavrol {
namespace {

// Top-left corners of the buttons on the design face. Entry i is button i + 1, and the same order
// runs through kHints, kDesignLabels and the number cases in button_clicked.
constexpr QPoint kDesignPositions[TForm1::kButtons] = {
    {16, 24}, {88, 24}, {152, 24}, {240, 32}, {304, 32}, {360, 32},
    {32, 96}, {104, 104}, {192, 104}, {256, 104}, {344, 104}};
// Tooltips in words; screen readers read them as the buttons' names too.
const char* const kHints[TForm1::kButtons] = {
    "Convert AVI to MPEG-1",          "Convert AVI to MPEG-2", "Convert AVI to VideoCD",
    "Convert AVI to DVD",             "Convert any video to DivX AVI",
    "Convert any video to AVI",       "Exit",                  "Menu",
    "Change the skin",                "Help",                  "Home page"};
// Short labels painted on the design face, one per button, in the same order as the positions.
const char* const kDesignLabels[TForm1::kButtons] = {"MPG1", "MPG2", "VCD",  "DVD",
                                                     "DivX", "AVI",  "Exit", "Menu",
                                                     "Skin", "Help", "Home"};

// Builds the help file in the resource folder as a file URL. A non-empty fragment jumps to a
// section: "contact" gives a URL ending in #contact.
QUrl help_page(const QString& fragment = QString()) {
  QUrl page = QUrl::fromLocalFile(resource_folder() + "/" + kHelpFile);
  if (!fragment.isEmpty()) page.setFragment(fragment);
  return page;
}

}  // namespace

// Paints a grey rounded body on a magenta ground, an outlined square with a label at each design
// position, and the product name near the bottom.
QImage TForm1::design_face() {
  QImage face(481, 225, QImage::Format_RGB32);
  // After the body is filled, magenta remains only outside the rounded rectangle, in the four
  // corners.
  face.fill(QColor(0xFF, 0x00, 0xFF));
  QPainter painter(&face);
  QPainterPath body;
  body.addRoundedRect(QRectF(0, 0, 481, 225), 24, 24);
  QLinearGradient shade(0, 0, 0, 225);
  shade.setColorAt(0, QColor(0xD8, 0xDC, 0xE2));
  shade.setColorAt(1, QColor(0x8C, 0x94, 0xA0));
  painter.fillPath(body, shade);  // no antialiasing: no pink fringe at the edge
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(QColor(0x30, 0x36, 0x40));
  QFont font("DejaVu Sans");
  font.setPixelSize(11);
  painter.setFont(font);
  for (int i = 0; i < kButtons; ++i) {
    // Example for button 1 at (16, 24): the text box is (6, 24, 60, 40), and the adjusted outline
    // runs from (16, 24) to (54, 62), so the square starts exactly at the button's position.
    QRect box(kDesignPositions[i].x() - 10, kDesignPositions[i].y(), 60, 40);
    painter.drawRect(box.adjusted(10, 0, -11, -1));
    painter.drawText(box, Qt::AlignCenter, kDesignLabels[i]);
  }
  font.setPixelSize(15);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(0, 170, 481, 30), Qt::AlignCenter, kProductName);
  return face;
}

TForm1::TForm1(const EngineBinding* binding, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), binding_(binding) {
  setObjectName("Form1");
  setWindowTitle(kProductName);
  setFixedSize(490, 239);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->move(0, 0);
  Image1->setAttribute(Qt::WA_TransparentForMouseEvents);  // presses drag the window

  create_buttons();
  create_menu();

  // Placed at the centre of the desktop.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Example: with a free area of 1920 by 1040, its centre is (959, 519); the window's own centre
    // is (244, 119), so the window moves to (715, 400).
    move(screen->availableGeometry().center() - rect().center());
  }
  char index[9];  // at most 8 characters
  // The settings object is released right after the one read. When none is available, the index
  // reads as "0", the same as the read's default.
  SettingsFile* settings = NEW_KSINI();
  if (settings != nullptr) {
    settings->SetFile(kConfigFile);
    settings->ReadString(kSkinIndexKey, "0", index, sizeof index);
    settings->Release();
  } else {
    std::snprintf(index, sizeof index, "0");
  }
  bool numeric = false;
  // Examples: "2" gives 2, " 3 " gives 3 after trimming, and "abc" fails to parse, so SkinIndex
  // becomes -1.
  const int number = QString(index).trimmed().toInt(&numeric);
  // A stored text that is no number names no folder; ChangeSkin then starts at SKIN0.
  SkinIndex = numeric ? number : -1;
  // The folder is built from the stored text itself, not from SkinIndex.
  set_skin_folder(skin_folder_path(QString(index)));
  // A stored skin whose folder is gone falls back to the first skin.
  if (!QFileInfo::exists(skin_folder() + "/face.bmp") &&
      QFileInfo::exists(skin_folder_path(0) + "/face.bmp")) {
    // The switch happens only when skin 0's face exists. Otherwise the stored folder is kept, and
    // loadSkin leaves the design face in place.
    SkinIndex = 0;
    set_skin_folder(skin_folder_path(0));
  }
  // The design face is set first because loadSkin returns early when face.bmp is missing or
  // unreadable. In that case this face, and the mask taken from it, remain.
  set_face(design_face());
  setMask(window_shape(face_));  // shaped even when no skin loads
  loadSkin();
  build_skin_menu();
}

TForm1::~TForm1() = default;

void TForm1::setWindows(TfrmConvert* convert, TInfoDlg* info, TAboutBox* about) {
  convert_ = convert;
  info_ = info;
  about_ = about;
}

QMenu* TForm1::popupMenu() const { return PopupMenu1; }

void TForm1::create_buttons() {
  for (int i = 0; i < kButtons; ++i) {
    // Each button is parented to this window, which deletes it.
    auto* b = new TTransparentButton(this);
    b->setObjectName(QString("Button_Ctrl%1").arg(i + 1));
    b->move(kDesignPositions[i]);
    b->setThreeState(false);
    b->setBorderWidth(0);
    b->setImageIndex(0);
    b->setNumGlyphs(3);
    // The button keeps a pointer into image_lists_, an array held in this window. loadSkin refills
    // that list in place, and the button then draws the new pictures.
    b->setImageList(&image_lists_[i]);
    b->setToolTip(kHints[i]);
    b->setAccessibleName(kHints[i]);
    b->setFocusPolicy(Qt::StrongFocus);  // Tab walks the buttons in order
    const int n = i + 1;
    // n is the one-based button number, captured by value so each lambda calls button_clicked with
    // its own number.
    connect(b, &TTransparentButton::clicked, this, [this, n] { button_clicked(n); });
    buttons_[i] = b;
  }
}

void TForm1::create_menu() {
  // A single style, owned by this window through its parent, is shared by the menu and both
  // submenus.
  auto* style = new EtchedMenuStyle();
  style->setParent(this);
  PopupMenu1 = new BannerMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  PopupMenu1->setStyle(style);

  QMenu* convert = PopupMenu1->addMenu("Convert");
  convert->menuAction()->setObjectName("Convert1");
  convert->setStyle(style);
  for (const ConversionCommand& command : conversion_commands()) {
    QAction* item = convert->addAction(command.title);
    item->setObjectName(command.menu_name);
    const ConversionCommand* c = &command;
    // The lambda keeps a pointer into the sequence that conversion_commands() returns, so that
    // sequence must outlive the menu item.
    connect(item, &QAction::triggered, this, [this, c] { runConversion(*c); });
  }
  // Helper that adds a top-level item, names it, and connects its trigger to the given lambda.
  auto add = [this](const char* name, const char* text, auto slot) {
    QAction* item = PopupMenu1->addAction(text);
    item->setObjectName(name);
    connect(item, &QAction::triggered, this, slot);
  };
  add("FileInfo1", "File Info...", [this] { file_info_clicked(); });
  add("MakeDisc1", "Make Disc...", [this] { make_disc(); });
  PopupMenu1->addSeparator()->setObjectName("N1");
  add("pupHomePage", "HomePage", [this] { home_page(); });
  PopupMenu1->addSeparator()->setObjectName("N4");
  // Left empty here; build_skin_menu fills it at the end of the constructor.
  skin_menu_ = PopupMenu1->addMenu("SelectSkin   ");
  skin_menu_->menuAction()->setObjectName("pupSelectSkin");
  skin_menu_->setStyle(style);
  add("About1", "Help", [this] { help(); });
  add("pupAbout", "About", [this] { about(); });
  PopupMenu1->addSeparator()->setObjectName("N5");
  add("Exit1", "Exit", [this] { close(); });
}

void TForm1::build_skin_menu() {
  for (int i : available_skins()) {
    // A separator goes before each skin numbered above 0. With skins 0, 1 and 2, the three
    // thumbnails are split by two separators.
    if (i > 0) skin_menu_->addSeparator();
    auto* item = new SkinThumbnailAction(i, skin_menu_);
    // i is captured by value, so each thumbnail selects its own skin.
    connect(item, &QAction::triggered, this, [this, i] { selectSkin(i); });
    skin_menu_->addAction(item);
  }
}

void TForm1::set_face(const QImage& face) {
  face_ = face;
  // The label is resized to the picture's size. face_ is kept so the window mask can be rebuilt
  // from it.
  Image1->setPixmap(QPixmap::fromImage(face_));
  Image1->resize(face_.size());
}

void TForm1::loadSkin() {
  const QString folder = skin_folder();
  const QString face_path = folder + "/face.bmp";
  // Without a face.bmp nothing changes: the previous face, buttons and window shape all stay.
  if (!QFileInfo::exists(face_path)) return;
  QImage face(face_path);
  if (face.isNull()) {
    show_message(this, MessageIcon::Error, kProductName,
                 QString("Cannot open file \"%1\".").arg(face_path));
    return;
  }
  set_face(face);
  const QVector<ControlPlacement> placements = read_skin_controls(folder);
  // Every list is emptied before the placements apply, so a button that skin.ini does not name
  // keeps no pictures from the previous skin.
  for (ImageList& list : image_lists_) list.clear();
  for (const ControlPlacement& p : placements) {
    if (p.number < 1 || p.number > kButtons) continue;  // no such button
    const QString picture_path =
        QString("%1/ctrl%2.bmp").arg(folder).arg(button_picture_number(p.number));
    QImage picture(picture_path);
    if (picture.isNull()) {
      show_message(this, MessageIcon::Error, kProductName,
                   QString("Cannot open file \"%1\".").arg(picture_path));
      break;  // the remaining lines of this load are not applied
    }
    ImageList& list = image_lists_[p.number - 1];
    // The picture is a strip of four equal frames side by side. A 176 by 44 picture gives 44 by 44
    // frames, and the button is resized to match.
    list.set_size(picture.width() / 4, picture.height());
    TTransparentButton* b = buttons_[p.number - 1];
    b->resize(list.width(), list.height());
    // Pixels of kSeeThrough in the picture are masked out of the button's frames.
    list.add_masked(picture, kSeeThrough);
    // The placement from skin.ini replaces the design position set in create_buttons.
    b->move(p.left, p.top);
    b->setTransparent(true);
    b->update();
  }
  // Shaped from the new face even after a failed button picture, so the
  // outline always matches what is drawn.
  setMask(window_shape(face_));
}

void TForm1::changeSkin() {
  // next_skin receives SkinIndex as it stands, which may be -1 after a non-numeric stored value.
  const int n = next_skin(SkinIndex);
  SkinIndex = n;
  set_skin_folder(skin_folder_path(n));
  // The number is stored before loading, so the setting records the new skin even when its
  // pictures fail to load.
  store_skin_index(QString::number(n));
  loadSkin();
}

void TForm1::selectSkin(int k) {
  // A number without a folder is ignored, leaving the skin, the setting and the face unchanged.
  if (!QFileInfo(skin_folder_path(k)).isDir()) return;
  SkinIndex = k;
  set_skin_folder(skin_folder_path(k));
  store_skin_index(QString::number(k));
  loadSkin();
}

void TForm1::button_clicked(int n) {
  // Buttons tied to a conversion command go to runConversion first; the remaining buttons are
  // handled by number below.
  if (const ConversionCommand* command = command_for_button(n)) {
    runConversion(*command);
    return;
  }
  switch (n) {
    case 7: close(); break;
    // The menu opens at the mouse position rather than beside the button.
    case 8: PopupMenu1->popup(QCursor::pos()); break;
    case 9: changeSkin(); break;
    case 10: help(); break;
    case 11: home_page(); break;
    default: break;
  }
}

void TForm1::runConversion(const ConversionCommand& command) {
  if (convert_ == nullptr) return;
  convert_->applyCommand(command);
  // The dialog is centred on the main window's frame. Example: a frame 490 wide at left 100 and a
  // dialog 300 wide give 100 + 245 − 150 = 195.
  const QRect main = frameGeometry();
  convert_->move(main.left() + main.width() / 2 - convert_->width() / 2,
                 main.top() + main.height() / 2 - convert_->height() / 2);
  // Modal: the main window waits until the conversion dialog closes.
  convert_->exec();
}

void TForm1::make_disc() {
  // The dialog is built on the stack for each use, so every Make Disc opens a fresh dialog that is
  // destroyed when exec returns.
  TfrmDisc dialog(binding_, this);
  dialog.exec();
}

void TForm1::file_info_clicked() {
  // A single filter that accepts any file name.
  const QString path =
      QFileDialog::getOpenFileName(this, QString(), QString(), qt_name_filters("*.*|*.*"));
  // An empty path means the file dialog was cancelled.
  if (path.isEmpty()) return;
  showFileInformation(path);
}

void TForm1::showFileInformation(const QString& path) {
  QString report;
  // The report text is written into report; the returned value selects the branch taken below.
  const MediaReport read = read_media_report(binding_, path, report);
  // kNoObject ends silently; only kNotMedia shows a warning.
  if (read == MediaReport::kNoObject) return;
  if (read == MediaReport::kNotMedia) {
    show_message(this, MessageIcon::Warning, "Warning", "Can not get information of the file!");
    return;
  }
  // info_ is a QPointer, so it is null both before setWindows and after the dialog is destroyed.
  if (info_ == nullptr) return;
  info_->setLines(information_lines(path, file_size_or_zero(path), report, kSupportAddress));
  info_->exec();
}

// Where no program opens the page, the user learns it and where the help is.
void TForm1::open_page(const QUrl& page) {
  // The callback may run after this window is gone; the QPointer becomes null then, and the
  // callback skips the message.
  QPointer<TForm1> self(this);
  open_with_desktop(page, [self, page] {
    if (self == nullptr) return;
    const QString where = page.isLocalFile() ? page.toLocalFile() : page.toString();
    show_message(self, MessageIcon::Information, "Help",
                 QString("No web browser could be started to show this page.\n"
                         "The help is the file:\n%1")
                     .arg(page.isLocalFile() ? where : help_page().toLocalFile()));
  });
}

void TForm1::help() { open_page(help_page()); }

// The project has no home page yet: the help page's contact section says so.
void TForm1::home_page() {
  // An empty kHomePageAddress selects the help page's contact section instead of building a URL
  // from it.
  open_page(*kHomePageAddress != '\0' ? QUrl(kHomePageAddress) : help_page("contact"));
}

void TForm1::about() {
  if (about_ != nullptr) about_->exec();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // closed is emitted after the base class handles the close.
  QWidget::closeEvent(event);
  emit closed();
}

void TForm1::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Image1 ignores the mouse, so presses on it land here. Only left presses inside the face record
  // the anchor, in window coordinates.
  if (event->button() == Qt::LeftButton && Image1->geometry().contains(at)) {
    DragAnchorX = at.x();
    DragAnchorY = at.y();
    Dragging = true;
  }
  QWidget::mousePressEvent(event);
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if ((event->buttons() & Qt::LeftButton) && Dragging && Image1->geometry().contains(at)) {
    // Example: with the anchor at (50, 20) and the mouse at (53, 24), the window moves by (3, 4),
    // which keeps the same face point under the cursor.
    move(pos() + at - QPoint(DragAnchorX, DragAnchorY));
  }
  QWidget::mouseMoveEvent(event);
}

// globalPos opens the menu where the right click or menu key happened.
void TForm1::contextMenuEvent(QContextMenuEvent* event) { PopupMenu1->popup(event->globalPos()); }

}  // namespace kavrol
