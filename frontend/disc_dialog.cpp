/*
 * Builds the disc-making dialog and drives two background threads from it. Each edit to the
 * sources, disc kind, TV system or size calls replan, which copies the choices into a request and
 * plans it on the planner thread; the summary and fill figure come back by a queued call. Make
 * Disc checks the same choices, then runs the disc making on the worker thread, whose listener
 * queues notes and progress to the window and polls the shared cancel flag. finished resets the
 * controls when the worker's queued outcome arrives, and while a run is on, running_ blocks
 * replanning, drops and closing.
 */
#include "disc_dialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "convert_faces.h"
#include "corvexa/avi_to_mpeg.h"
#include "disc_maker.h"
#include "disc_size.h"
#include "engine_binding.h"

namespace kavrol {

namespace {

// Maps the Disc combo's rows in the order they are added: 1 VideoCD, 2 SuperVCD, and 0 or any
// other index, such as -1 for an empty combo, DVD.
disc::DiscFormat format_at(int index) {
  return index == 1 ? disc::DiscFormat::kVideoCd : index == 2 ? disc::DiscFormat::kSuperVcd : disc::DiscFormat::kDvd;
}

// Carries the run's news to the window's thread; the window may be gone.
class DialogListener final : public disc::DiscListener {
 public:
  // The flag is held by reference: it is the dialog's cancel_requested_, which the destructor sets
  // before joining the worker, so the flag outlives every call to keep_going.
  DialogListener(QProgressBar* bar, QLabel* status, std::atomic<bool>& cancel)
      : bar_(bar), status_(status), cancel_(cancel) {}
  void note(const std::string& line) override {
    const QString text = QString::fromStdString(line).trimmed();
    // Each update is queued to the widget's thread, and the QPointer copy is checked when it runs,
    // so a label deleted meanwhile is skipped instead of touched.
    QMetaObject::invokeMethod(status_, [s = status_, text] { if (s) s->setText(text); }, Qt::QueuedConnection);
  }
  void progress(int, int value) override {
    // The first argument is ignored; the value goes straight to the bar, whose range the dialog
    // sets to 0..10000.
    QMetaObject::invokeMethod(bar_, [b = bar_, value] { if (b) b->setValue(value); }, Qt::QueuedConnection);
  }
  // The run goes on until Cancel, Escape or the destructor sets the flag.
  bool keep_going() override { return !cancel_.load(); }

 private:
  QPointer<QProgressBar> bar_;
  QPointer<QLabel> status_;
  std::atomic<bool>& cancel_;
};

}  // namespace

TfrmDisc::TfrmDisc(const EngineBinding* binding, QWidget* parent) : QDialog(parent), binding_(binding) {
  setObjectName("frmDisc");
  setWindowTitle("Make Disc");
  setAcceptDrops(true);
  // The conversion dialog's colours: its background and a darker shade for
  // the frames.
  const QImage face = convert_background();
  // The colour is sampled from the middle column, eight pixels down, of the conversion background;
  // with no image the window's own colour is kept.
  const QColor back = face.isNull() ? palette().color(QPalette::Window) : face.pixelColor(face.width() / 2, 8);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, back);
  colours.setColor(QPalette::Button, back);
  // darker(160) divides the brightness by 1.6, so a value of 200 becomes 125.
  colours.setColor(QPalette::Highlight, back.darker(160));
  setPalette(colours);
  setAutoFillBackground(true);

  sources_ = new QListWidget(this);
  sources_->setObjectName("ListBox_Sources");
  // Rows can be dragged into a new order inside the list; such moves bypass moveSource, which is
  // why rowsMoved is connected below.
  sources_->setDragDropMode(QAbstractItemView::InternalMove);
  sources_->setMinimumHeight(120);
  auto* add = new QPushButton("Add...", this);
  auto* remove = new QPushButton("Remove", this);
  auto* up = new QPushButton("Up", this);
  auto* down = new QPushButton("Down", this);
  auto* list_buttons = new QVBoxLayout;
  for (QPushButton* b : {add, remove, up, down}) list_buttons->addWidget(b);
  list_buttons->addStretch();
  auto* list_row = new QHBoxLayout;
  list_row->addWidget(sources_, 1);
  list_row->addLayout(list_buttons);

  target_ = new QComboBox(this);
  target_->setObjectName("ComboBox_Target");
  // The row order must match format_at: DVD 0, VideoCD 1, SuperVCD 2.
  target_->addItems({"DVD", "VideoCD", "SuperVCD"});
  standard_ = new QComboBox(this);
  standard_->addItems({"From the first source", "PAL", "NTSC"});
  size_ = new QComboBox(this);
  size_->setObjectName("ComboBox_Size");
  // Editable so that any size parse_disc_size accepts can be typed besides the presets; the
  // presets are swapped when the disc kind changes.
  size_->setEditable(true);
  size_->addItems({"dvd5", "dvd9"});
  chapters_ = new QDoubleSpinBox(this);
  chapters_->setRange(0, 999);
  chapters_->setDecimals(1);
  chapters_->setValue(5);
  chapters_->setSuffix(" min");
  gauge_ = new QProgressBar(this);
  gauge_->setObjectName("Gauge_Fill");
  // Fill is kept in tenths of a percent, 0..1000, which replan fills in; the text shows whole
  // percents.
  gauge_->setRange(0, 1000);
  gauge_->setFormat("%p% full");
  plan_ = new QLabel(this);
  plan_->setWordWrap(true);
  output_ = new QLineEdit(this);
  output_->setObjectName("Edit_Output");
  auto* browse = new QPushButton("...", this);
  auto* output_row = new QHBoxLayout;
  output_row->addWidget(output_, 1);
  output_row->addWidget(browse);

  auto* form = new QFormLayout;
  form->addRow("Disc:", target_);
  form->addRow("TV system:", standard_);
  form->addRow("Size:", size_);
  form->addRow("Chapters every:", chapters_);
  form->addRow("Fill:", gauge_);
  form->addRow("", plan_);
  form->addRow("Output:", output_row);

  progress_ = new QProgressBar(this);
  progress_->setObjectName("ProgressBar_Disc");
  // The same scale that finished sets to 10000 on success.
  progress_->setRange(0, 10000);
  progress_->setTextVisible(false);
  status_ = new QLabel(this);
  status_->setObjectName("Label_Status");
  make_ = new QPushButton("Make Disc", this);
  make_->setObjectName("btnMake");
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("btnCancel");
  cancel_->setEnabled(false);
  auto* run_row = new QHBoxLayout;
  run_row->addWidget(progress_, 1);
  run_row->addWidget(make_);
  run_row->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Sources, one title or track each, in this order (drop files here):", this));
  layout->addLayout(list_row);
  layout->addLayout(form);
  layout->addLayout(run_row);
  layout->addWidget(status_);
  resize(520, 480);

  connect(add, &QPushButton::clicked, this, [this] { addSources(); });
  connect(remove, &QPushButton::clicked, this, [this] { removeSource(); });
  connect(up, &QPushButton::clicked, this, [this] { moveSource(-1); });
  connect(down, &QPushButton::clicked, this, [this] { moveSource(1); });
  connect(browse, &QPushButton::clicked, this, [this] { browseOutput(); });
  connect(sources_->model(), &QAbstractItemModel::rowsMoved, this, [this] { replan(); });
  // Only DVD keeps dvd5/dvd9 and the chapter box; both CD kinds get cd80/cd74 and chapters are
  // disabled. Clearing and refilling the sizes also changes the current text, so replan may run
  // more than once here.
  connect(target_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const bool dvd = index == 0;
    size_->clear();
    size_->addItems(dvd ? QStringList{"dvd5", "dvd9"} : QStringList{"cd80", "cd74"});
    chapters_->setEnabled(dvd);
    replan();
  });
  connect(size_, &QComboBox::currentTextChanged, this, [this] { replan(); });
  connect(standard_, &QComboBox::currentIndexChanged, this, [this] { replan(); });
  connect(make_, &QPushButton::clicked, this, [this] { start(); });
  // Cancel only raises the flag; the worker notices it through keep_going, and the run ends
  // through finished.
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel_requested_ = true; });
}

// The flag is raised before joining so a running job can stop at its next keep_going check; both
// threads are joined before the members they use are destroyed.
TfrmDisc::~TfrmDisc() {
  cancel_requested_ = true;
  if (worker_.joinable()) worker_.join();
  if (planner_.joinable()) planner_.join();
}

void TfrmDisc::dragEnterEvent(QDragEnterEvent* event) {
  // Drops are refused while a run is on, when the list is disabled.
  if (event->mimeData()->hasUrls() && !running_) event->acceptProposedAction();
}

void TfrmDisc::dropEvent(QDropEvent* event) {
  // Only local files are added; other URLs are skipped without a word.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) sources_->addItem(url.toLocalFile());
  replan();
}

void TfrmDisc::reject() {
  // Closing while it runs stops the run first.
  if (running_) {
    cancel_requested_ = true;
    return;
  }
  QDialog::reject();
}

void TfrmDisc::addSources() {
  const QStringList files = QFileDialog::getOpenFileNames(this, "Add sources");
  sources_->addItems(files);
  replan();
}

void TfrmDisc::removeSource() {
  // With no current row there is no item to take, so nothing is deleted; replan runs either way.
  delete sources_->takeItem(sources_->currentRow());
  replan();
}

void TfrmDisc::moveSource(int by) {
  const int row = sources_->currentRow();
  const int to = row + by;
  // Moves off either end are ignored: with three rows, moving row 2 by 1 gives 3, which equals
  // count, so it returns.
  if (row < 0 || to < 0 || to >= sources_->count()) return;
  QListWidgetItem* item = sources_->takeItem(row);
  sources_->insertItem(to, item);
  sources_->setCurrentRow(to);
  replan();
}

void TfrmDisc::browseOutput() {
  const bool dvd = target_->currentIndex() == 0;
  // DVD asks for an .iso image and both CD kinds for a .cue; a cancelled file dialog returns empty
  // and leaves the output as it was.
  const QString name = dvd ? QFileDialog::getSaveFileName(this, "Disc image", QString(), "DVD image (*.iso);;All files (*)")
                           : QFileDialog::getSaveFileName(this, "Disc image", QString(), "CD image (*.cue)");
  if (!name.isEmpty()) output_->setText(name);
}

// The gauge: the sources measured and planned on a thread of their own.
void TfrmDisc::replan() {
  if (running_ || binding_ == nullptr) return;
  disc::DiscRequest request;
  request.format = format_at(target_->currentIndex());
  // The first TV entry becomes -1, PAL 1 and NTSC 0.
  request.standard = standard_->currentIndex() == 0 ? -1 : standard_->currentIndex() == 1 ? 1 : 0;
  std::uint64_t size = 0;
  if (!disc::parse_disc_size(size_->currentText().trimmed().toStdString(), size)) {
    plan_->setText("The size is bytes with K, M or G, or dvd5, dvd9, cd74, cd80.");
    gauge_->setValue(0);
    return;
  }
  request.size = size;
  // A placeholder name lets planning run before an output has been chosen.
  request.output = output_->text().isEmpty() ? "disc.iso" : output_->text().toStdString();
  for (int i = 0; i < sources_->count(); ++i) request.inputs.push_back(sources_->item(i)->text().toStdString());
  if (request.inputs.empty()) {
    plan_->clear();
    gauge_->setValue(0);
    return;
  }
  // Waits for any earlier plan to end, so at most one planner thread exists; the window's thread
  // is blocked for that long.
  if (planner_.joinable()) planner_.join();
  // Each call numbers its plan, and a result is shown only if no later plan was started, so a slow
  // older plan can't overwrite a newer one.
  const int generation = ++plan_generation_;
  const EngineBinding* binding = binding_;
  QPointer<TfrmDisc> self(this);
  planner_ = std::thread([self, binding, request, generation] {
    std::vector<disc::TitleLength> titles;
    bool pal = true;
    disc::FitPlan plan;
    std::string error;
    const bool ok = disc::plan_disc(
        [binding] { return static_cast<corvexa::AviToMpegJob*>(binding->new_avi_to_mpeg()); }, request, titles, pal,
        plan, error);
    const QString text = QString::fromStdString(ok ? (plan.fits ? plan.summary : plan.refusal) : error);
    // Fill in tenths of a percent, capped at 1000: 3.5e9 expected bytes on a 4.7e9-byte disc gives
    // 0.745, stored as 744; a failed plan or a zero size gives 0.
    const int fill = ok && plan.size > 0 ? static_cast<int>(std::min(1.0, plan.expected_bytes / plan.size) * 1000) : 0;
    QMetaObject::invokeMethod(
        self.data(),
        [self, text, fill, generation] {
          // Dropped if the dialog is gone or a newer plan was started meanwhile.
          if (!self || generation != self->plan_generation_) return;
          self->plan_->setText(text);
          self->gauge_->setValue(fill);
        },
        Qt::QueuedConnection);
  });
}

void TfrmDisc::setRunning(bool running) {
  running_ = running;
  make_->setEnabled(!running);
  cancel_->setEnabled(running);
  // While running, every input is disabled, so the choices a run was built from stay as shown.
  for (QWidget* w : std::initializer_list<QWidget*>{sources_, target_, standard_, size_, chapters_, output_})
    w->setEnabled(!running);
}

void TfrmDisc::start() {
  if (running_ || binding_ == nullptr) return;
  disc::DiscRequest request;
  request.format = format_at(target_->currentIndex());
  request.standard = standard_->currentIndex() == 0 ? -1 : standard_->currentIndex() == 1 ? 1 : 0;
  // Unlike replan, the size is parsed straight into the request, a bad one is reported in a box,
  // and the output is used as typed with no placeholder.
  if (!disc::parse_disc_size(size_->currentText().trimmed().toStdString(), request.size)) {
    QMessageBox::warning(this, "Error", "The size is bytes with K, M or G, or dvd5, dvd9, cd74, cd80.");
    return;
  }
  request.chapter_minutes = chapters_->value();
  request.output = output_->text().toStdString();
  for (int i = 0; i < sources_->count(); ++i) request.inputs.push_back(sources_->item(i)->text().toStdString());
  if (const std::string refusal = disc::request_refusal(request); !refusal.empty()) {
    QMessageBox::warning(this, "Error", QString::fromStdString(refusal));
    return;
  }
  // Both threads are joined first and the flag is cleared only afterwards, so a Cancel left over
  // from the last run can't stop this one.
  if (planner_.joinable()) planner_.join();
  if (worker_.joinable()) worker_.join();
  cancel_requested_ = false;
  progress_->setValue(0);
  setRunning(true);
  const EngineBinding* binding = binding_;
  QPointer<TfrmDisc> self(this);
  // this is captured only for cancel_requested_, which the listener reads; the destructor joins
  // this thread before that member is destroyed.
  worker_ = std::thread([self, binding, request, bar = progress_, status = status_, this] {
    DialogListener listener(bar, status, cancel_requested_);
    const disc::DiscOutcome outcome = disc::make_disc(
        [binding] { return static_cast<corvexa::AviToMpegJob*>(binding->new_avi_to_mpeg()); }, request, listener);
    // Success shows the made disc with its size; failure or a stop carries the outcome's error.
    const QString text = QString::fromStdString(outcome.done ? outcome.made + " (" + disc::size_text(static_cast<double>(outcome.bytes)) + ")"
                                                             : outcome.error);
    const bool done = outcome.done, stopped = outcome.stopped;
    // The outcome reaches the window by a queued call and is dropped if the dialog is gone.
    QMetaObject::invokeMethod(
        self.data(), [self, done, stopped, text] { if (self) self->finished(done, stopped, text); },
        Qt::QueuedConnection);
  });
}

// A stop is reported only in the status line; success and failure also open a box.
void TfrmDisc::finished(bool done, bool stopped, const QString& text) {
  setRunning(false);
  if (done) {
    progress_->setValue(10000);
    status_->setText("Disc completed: " + text);
    QMessageBox::information(this, "Info", "Disc completed!\n" + text);
  } else if (stopped) {
    progress_->setValue(0);
    status_->setText("Stopped; nothing was kept.");
  } else {
    status_->setText(text);
    QMessageBox::warning(this, "Stop", "Making the disc failed!\n" + text);
  }
}

}  // namespace kavrol
