/*
 * Builds the fixed-size About dialog by hand. A raised panel holds the icon, the product name in a
 * two-colour label, the version and the maker line, with home page and support lines only when
 * their address is set. An OK button accepts the dialog. address_line returns an empty string for
 * an unset address, and the constructor then creates no label for it.
 */
#include "about_box.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>

#include "app_paths.h"
#include "controls/my_label.h"
#include "desktop.h"
#include "kavrol_version.h"
#include "vendor.h"

namespace kavrol {

// Returns the word, a colon and two spaces, then the address. An empty address yields an empty
// string, which the constructor treats as "no line".
QString address_line(const QString& word, const QString& address) {
  return address.isEmpty() ? QString() : word + ":  " + address;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  setFixedSize(293, 214);

  Panel1 = new QFrame(this);
  Panel1->setGeometry(8, 8, 281, 177);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(2);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setGeometry(8, 8, 48, 48);
  ProgramIcon->setScaledContents(true);
  // With scaled contents on, the picture is stretched to the 48 by 48 label whatever its own size.
  ProgramIcon->setPixmap(QPixmap(resource_folder() + "/kavrol.png"));

  QFont title_font("DejaVu Sans");
  title_font.setPixelSize(13);
  title_font.setBold(true);  // the two offset copies stay readable
  MyLabel1 = new TMyLabel(Panel1);
  MyLabel1->setGeometry(85, 17, 166, 16);
  MyLabel1->setText(kProductName);
  MyLabel1->setFont(title_font);
  MyLabel1->setBKColor(QColor(128, 128, 128));
  MyLabel1->setPREColor(QColor(0, 0, 128));

  QFont text_font("DejaVu Sans");
  text_font.setPixelSize(13);
  Version = new QLabel("Version  " KAVROL_VERSION, Panel1);
  Version->setGeometry(86, 41, 120, 16);
  Version->setFont(text_font);

  // Places a label at x 7 and the given y, sized to its text. Lines sit 26 pixels apart, at 92,
  // 118 and 144.
  auto line = [&](const QString& text, int y) {
    auto* label = new QLabel(text, Panel1);
    label->move(7, y);
    label->setFont(text_font);
    label->adjustSize();
    return label;
  };
  MakerLabel = line(kMakerLine, 92);
  // An address the project does not have is left out, not shown as "none".
  const QString home = address_line("HomePage", kHomePageAddress);
  const QString email = address_line("Email", kSupportAddress);
  // Label1 and Comments stay null when their address is unset, so any later use must check them.
  Label1 = home.isEmpty() ? nullptr : line(home, 118);
  Comments = email.isEmpty() ? nullptr : line(email, 144);

  OKButton = new QPushButton("OK", this);
  OKButton->setGeometry(111, 188, 75, 25);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Runs on every show, so the dialog is centred each time it opens, not only the first time.
void TAboutBox::showEvent(QShowEvent* event) {
  centre_on_screen(*this);
  QDialog::showEvent(event);
}

}  // namespace kavrol
