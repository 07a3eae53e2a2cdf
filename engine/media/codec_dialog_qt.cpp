// The media-to-AVI job's dialogs in Qt Widgets: the compressor choice and
// the settings of the video compressor and of the AVI writer.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QThread>

#include "media/codec_dialog_widgets.h"

namespace corvexa::media {

namespace {

// Dialog units: a quarter of the font's average character width across,
// an eighth of its height down.
struct DialogUnits {
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    x = std::max(1, metrics.averageCharWidth());
    y = std::max(1, metrics.height());
  }
  QRect rect(int left, int top, int width, int height) const {
    // Turns dialog units into pixels, each part rounded down: with an average width of 7 and a
    // height of 16, rect(9, 19, 109, 79) gives left 15, top 38, width 190, height 158.
    return QRect(left * x / 4, top * y / 8, width * x / 4, height * y / 8);
  }
  int x, y;
};

// Rows follow box.items in order, each keeping its data under Qt::UserRole so the selection
// handlers read back the compressor index (or -1) rather than the row; the object name is the
// numeric id.
QListWidget* make_list(QWidget* parent, const CodecListBox& box, int id) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString::number(id));
  for (const CodecListItem& entry : box.items) {
    auto* item = new QListWidgetItem(QString::fromUtf8(entry.text.c_str()), list);
    item->setData(Qt::UserRole, entry.data);
  }
  // The rows are already in the sorted list box's order.
  list->setCurrentRow(box.selected);
  list->setEnabled(box.enabled);
  return list;
}

// How wide a list must be to show `box`'s longest entry whole beside a
// vertical scroll bar, and never narrower than `least`.
int list_width(const QWidget& dialog, const CodecDialogState& state, int least) {
  const QFontMetrics metrics(dialog.font());
  int longest = 0;
  // Both boxes are measured, so the video and audio lists share one width, that of the widest
  // entry of either.
  for (const CodecListBox* box : {&state.video, &state.audio})
    for (const CodecListItem& entry : box->items)
      longest = std::max(longest, metrics.horizontalAdvance(QString::fromUtf8(entry.text.c_str())));
  const QStyle* style = dialog.style();
  const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth);
  const int scroll_bar = style->pixelMetric(QStyle::PM_ScrollBarExtent);
  constexpr int kItemMargins = 12;  // the item view's padding on both sides
  // Example: a longest entry of 180 pixels, a 16-pixel scroll bar and a 1-pixel frame on each side
  // give 180 + 12 + 16 + 2 = 210, kept unless `least` is larger.
  return std::max(least, longest + kItemMargins + scroll_bar + frame);
}

QPushButton* make_button(QWidget* parent, const char* text, int id, const QRect& where) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::number(id));
  button->setGeometry(where);
  return button;
}

// OK and Cancel under the form; true when the user accepted.
bool run_with_buttons(QDialog& dialog, QFormLayout& form) {
  // The buttons become the form's last row; exec blocks until one of them accepts or rejects.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form.addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

bool dialogs_available() {
  // False when the application has no widgets (a core-only application) or when the call comes
  // from a thread other than the one owning it.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

std::unique_ptr<QDialog> make_codec_dialog(CodecDialogHost& host, QWidget* parent) {
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setWindowTitle(QStringLiteral("Select Compression Codecs"));
  // The font is set before DialogUnits is built, so every size below follows it and not the
  // parent's font.
  QFont font(QStringLiteral("Microsoft Sans Serif"));
  font.setPointSize(9);
  dialog->setFont(font);
  const DialogUnits du(dialog->font());
  const CodecDialogState state = host.dialog_setup();
  QWidget* d = dialog.get();

  // Two lists side by side, each wide enough for every entry, with a clear
  // gap between them; the labels as wide as their text.
  const int margin = du.rect(9, 0, 0, 0).left();
  // The gap keeps at least 8 pixels even with a small font.
  const int gap = std::max(8, du.rect(8, 0, 0, 0).left());
  const int list = list_width(*d, state, du.rect(0, 0, 109, 0).width());
  const QRect video_place(margin, du.rect(0, 19, 0, 0).top(), list, du.rect(0, 0, 0, 79).height());
  const QRect audio_place = video_place.translated(list + gap, 0);
  // right() is the last pixel inside, hence + 1; the same margin is left on the right as on the
  // left.
  const int width = audio_place.right() + 1 + margin;
  const int height = du.rect(0, 0, 0, 148).height();
  dialog->setFixedSize(width, height);
  auto* group = new QGroupBox(d);
  // The group box is inset by 4 dialog units on each side.
  group->setGeometry(QRect(du.rect(4, 0, 0, 0).left(), 0, width - 2 * du.rect(4, 0, 0, 0).left(),
                           du.rect(0, 0, 0, 123).height()));
  const auto label = [d, &du](const char* text, const QRect& list_place) {
    auto* words = new QLabel(QString::fromUtf8(text), d);
    words->setGeometry(QRect(list_place.left(), du.rect(0, 7, 0, 0).top(), words->sizeHint().width(),
                             std::max(words->sizeHint().height(), du.rect(0, 0, 0, 8).height())));
    return words;
  };
  // A button of `w` dialog units centred under `place`.
  const auto under = [&du](const QRect& place, int w, int top, int h) {
    QRect r = du.rect(0, top, w, h);
    // Example: a place centred at x 100 and a button 87 pixels wide give a left edge of 57.
    r.moveLeft(place.center().x() - r.width() / 2);
    return r;
  };
  auto* video_label = label("&Video Codecs", video_place);
  QListWidget* video = make_list(d, state.video, kVideoListId);
  video->setGeometry(video_place);
  video_label->setBuddy(video);
  // The ampersand marks the keyboard mnemonic in each button and label text.
  QPushButton* video_config = make_button(d, "Con&fig", kVideoConfigId, under(video_place, 50, 102, 14));
  auto* audio_label = label("&Audio Codecs", audio_place);
  QListWidget* audio = make_list(d, state.audio, kAudioListId);
  audio->setGeometry(audio_place);
  audio_label->setBuddy(audio);
  QPushButton* audio_config = make_button(d, "Con&fig", kAudioConfigId, under(audio_place, 50, 102, 14));
  // The audio Config button stays disabled whatever is selected.
  audio_config->setEnabled(false);
  QPushButton* mux = make_button(d, "Confi&gAVI", kMuxConfigId, under(video_place, 50, 130, 11));
  QRect ok_place = du.rect(0, 130, 35, 11);
  // OK lines up with the audio list's right edge; Cancel sits to its left with a 6-unit gap.
  ok_place.moveRight(audio_place.right());
  QPushButton* ok = make_button(d, "&OK", kOkId, ok_place);
  QPushButton* cancel = make_button(d, "&Cancel", kCancelId,
                                    ok_place.translated(-ok_place.width() - du.rect(6, 0, 0, 0).left(), 0));
  // Enter then activates OK.
  ok->setDefault(true);

  // The set-up's selections reach the job before any change of the user's.
  host.select_audio(state.audio.selected_data());
  host.select_video(state.video.selected_data());
  // The Config button needs both an enabled list and a selected compressor that has its own
  // settings.
  video_config->setEnabled(state.video.enabled && host.video_has_config());

  QObject::connect(audio, &QListWidget::currentItemChanged, d,
                   [&host](QListWidgetItem* item, QListWidgetItem*) {
                     // item is null when the list loses its current row; the data is the
                     // compressor index or -1.
                     if (item != nullptr) host.select_audio(item->data(Qt::UserRole).toInt());
                   });
  QObject::connect(video, &QListWidget::currentItemChanged, d,
                   [&host, video_config](QListWidgetItem* item, QListWidgetItem*) {
                     if (item == nullptr) return;
                     host.select_video(item->data(Qt::UserRole).toInt());
                     // Re-checked on each change, since compressors differ in having settings.
                     video_config->setEnabled(host.video_has_config());
                   });
  // The dialog is passed on as the parent of the host's own windows.
  QObject::connect(video_config, &QPushButton::clicked, d, [&host, d] { host.configure_video(d); });
  QObject::connect(mux, &QPushButton::clicked, d, [&host, d] { host.show_mux_properties(d); });
  QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);
  QObject::connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
  if (!state.video.enabled) video_config->setEnabled(false);
  // The lambdas hold `host` by reference, so the host must outlive the returned dialog.
  return dialog;
}

bool run_codec_dialog(CodecDialogHost& host, void* parent) {
  auto dialog = make_codec_dialog(host, static_cast<QWidget*>(parent));
  // Selections reach the host as they change, so a false result does not undo them here.
  return dialog->exec() == QDialog::Accepted;
}

bool edit_video_settings(const std::string& name, bool has_bit_rate,
                         platform::VideoCompressorSettings& settings, void* owner) {
  QDialog dialog(static_cast<QWidget*>(owner));
  dialog.setWindowTitle(QString::fromUtf8(name.c_str()));
  auto* form = new QFormLayout(&dialog);
  auto* bit_rate = new QSpinBox(&dialog);
  bit_rate->setObjectName(QStringLiteral("bit_rate"));
  // A value of 0 shows as "constant quality" through the special-value text.
  bit_rate->setRange(0, 100000);
  bit_rate->setSuffix(QStringLiteral(" kbit/s"));
  bit_rate->setSpecialValueText(QStringLiteral("constant quality"));
  bit_rate->setValue(settings.bit_rate_kbps);
  // When disabled the field still holds its value, and OK writes that value back.
  bit_rate->setEnabled(has_bit_rate);
  auto* quality = new QSpinBox(&dialog);
  quality->setObjectName(QStringLiteral("quality"));
  // QSpinBox clamps setValue to the range, so a stored quality outside 1 to 31 comes back clamped
  // on OK.
  quality->setRange(1, 31);
  quality->setValue(settings.quality);
  auto* key_frames = new QSpinBox(&dialog);
  key_frames->setObjectName(QStringLiteral("key_frame_interval"));
  key_frames->setRange(0, 1000);
  // 0 shows as "compressor's default".
  key_frames->setSpecialValueText(QStringLiteral("compressor's default"));
  key_frames->setValue(settings.key_frame_interval);
  form->addRow(QStringLiteral("&Bit rate:"), bit_rate);
  form->addRow(QStringLiteral("&Quality (1 best, 31 smallest):"), quality);
  form->addRow(QStringLiteral("&Key frame every (frames):"), key_frames);
  // On Cancel `settings` is left as it was.
  if (!run_with_buttons(dialog, *form)) return false;
  settings.bit_rate_kbps = bit_rate->value();
  settings.quality = quality->value();
  settings.key_frame_interval = key_frames->value();
  return true;
}

bool edit_writer_options(const std::string& title, platform::AviWriterOptions& options,
                         void* owner) {
  QDialog dialog(static_cast<QWidget*>(owner));
  dialog.setWindowTitle(QString::fromUtf8(title.c_str()));
  auto* form = new QFormLayout(&dialog);
  auto* interleave = new QSpinBox(&dialog);
  interleave->setObjectName(QStringLiteral("interleave"));
  // Intervals outside 100 to 10000 ms are clamped when shown and written back so on OK.
  interleave->setRange(100, 10000);
  interleave->setSuffix(QStringLiteral(" ms"));
  interleave->setValue(options.interleave_ms);
  auto* open_dml = new QCheckBox(QStringLiteral("Files over 1 GB as &OpenDML (AVI 2.0)"), &dialog);
  open_dml->setChecked(true);
  // The box is never read back, so it changes no option.
  open_dml->setEnabled(false);  // the writer has no other way past 1 GB
  form->addRow(QStringLiteral("&Interleave every:"), interleave);
  form->addRow(open_dml);
  if (!run_with_buttons(dialog, *form)) return false;
  options.interleave_ms = interleave->value();
  return true;
}

}  // namespace corvexa::media
