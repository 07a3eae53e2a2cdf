#include "desktop.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QScreen>
#include <QWidget>

namespace kavrol {
namespace {

MessageHandler& message_handler() {
  static MessageHandler handler;
  return handler;
}

OpenHandler& open_handler() {
  static OpenHandler handler;
  return handler;
}

QuestionHandler& question_handler() {
  static QuestionHandler handler;
  return handler;
}

QMessageBox::Icon box_icon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// A title and a close button only: window managers otherwise offer to
// minimise and maximise a message.
void plain_frame(QWidget& box) {
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowCloseButtonHint);
}

}  // namespace

void show_message(QWidget* owner, MessageIcon icon, const QString& caption, const QString& text) {
  if (message_handler()) {
    message_handler()(icon, caption, text);
    return;
  }
  QMessageBox box(box_icon(icon), caption, text, QMessageBox::Ok, owner);
  plain_frame(box);
  // A failure's reason can be selected and copied into a report.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
}

bool ask_ok_cancel(QWidget* owner, const QString& caption, const QString& text) {
  if (question_handler()) return question_handler()(caption, text);
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                  owner);
  plain_frame(box);
  return box.exec() == QMessageBox::Ok;
}

void centre_on_screen(QWidget& window) {
  if (QScreen* screen = window.screen()) {
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
}

void open_with_desktop(const QUrl& url, std::function<void()> failed) {
  if (open_handler()) {
    open_handler()(url);
    return;
  }
  // xdg-open fails only after it has looked for a program, so its status is
  // awaited rather than the start alone. Without a parent: a browser still
  // open when the program ends is left running.
  if (!QStandardPaths::findExecutable("xdg-open").isEmpty()) {
    auto* opener = new QProcess();
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, failed](int status, QProcess::ExitStatus how) {
                       if ((status != 0 || how != QProcess::NormalExit) && failed) failed();
                       opener->deleteLater();
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, failed](QProcess::ProcessError error) {
                       if (error != QProcess::FailedToStart) return;
                       if (failed) failed();
                       opener->deleteLater();
                     });
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->start("xdg-open", {url.toString(QUrl::FullyEncoded)});
    return;
  }
  if (!QDesktopServices::openUrl(url) && failed) failed();
}

void set_message_handler(MessageHandler handler) { message_handler() = std::move(handler); }
void set_open_handler(OpenHandler handler) { open_handler() = std::move(handler); }
void set_question_handler(QuestionHandler handler) { question_handler() = std::move(handler); }

}  // namespace kavrol
