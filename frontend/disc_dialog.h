// "Make Disc...": the sources in order, the kind of disc, its size with a
// gauge of how full the plan makes it, the output; runs the same disc making
// as kavrol-cli disc, with progress and Cancel.
#pragma once

#include <QDialog>
#include <atomic>
#include <thread>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace kavrol {

class EngineBinding;

class TfrmDisc : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmDisc(const EngineBinding* binding, QWidget* parent = nullptr);
  ~TfrmDisc() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void reject() override;

 private:
  void addSources();
  void removeSource();
  void moveSource(int by);
  void browseOutput();
  void replan();
  void start();
  void finished(bool done, bool stopped, const QString& text);
  void setRunning(bool running);

  const EngineBinding* binding_;
  QListWidget* sources_ = nullptr;
  QComboBox* target_ = nullptr;
  QComboBox* standard_ = nullptr;
  QComboBox* size_ = nullptr;
  QDoubleSpinBox* chapters_ = nullptr;
  QProgressBar* gauge_ = nullptr;
  QLabel* plan_ = nullptr;
  QLineEdit* output_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* make_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::thread worker_;
  std::thread planner_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> running_{false};
  int plan_generation_ = 0;
};

}  // namespace kavrol
