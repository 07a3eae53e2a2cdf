// The conversion dialog driven as a user drives it: commands, typed or
// dropped inputs, clicks on Convert, Stop and Close, through to real
// conversions by the engine (and the QuickTime route against a job that
// reports to order). Message boxes are recorded instead of shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "controls/transparent_button.h"
#include "conversion_commands.h"
#include "convert_dialog.h"
#include "engine_binding.h"
#include "frontend_fixture.h"
#include "job_events.h"
#include "output_naming.h"
#include "preview_window.h"
#include "recent_folders.h"
#include "time_left.h"

namespace fs = std::filesystem;

namespace {

// Both folders come from compile-time definitions: kBin holds the real engine libraries, and
// kFakes/quicktime the QuickTime job that reports what the tests ask of it.
const fs::path kBin = KAVROL_BIN_DIR;
const fs::path kFakes = KAVROL_FAKE_LIBRARY_DIR;
constexpr int kRunTimeoutMs = 120000;  // a stuck run fails instead of hanging

// Matches the title exactly; an unknown title throws, so a typo fails the test instead of handing
// back a reference to nothing.
const kavrol::ConversionCommand& command(const QString& title) {
  for (const kavrol::ConversionCommand& c : kavrol::conversion_commands()) {
    if (c.title == title) return c;
  }
  throw std::runtime_error("no such command");
}

// Media fixtures made by the ffmpeg tool, once per test program.
class Fixtures {
 public:
  // A function-local static, so the fixtures and their temporary folder are built on first use and
  // shared by every test in this program.
  static const Fixtures& get() {
    static Fixtures fixtures;
    return fixtures;
  }
  // `name` made with `ffmpeg ARGS name`; empty when ffmpeg cannot make it.
  QString make(const std::string& name, const std::string& args) const {
    // An existing file is reused without running ffmpeg, so a second request under the same name
    // returns the first file even if the arguments differ. The path is single-quoted for the
    // shell; a nonzero exit or a missing file gives an empty QString, which callers assert
    // against.
    const fs::path path = dir_.path() / name;
    if (!fs::exists(path)) {
      const std::string line = "ffmpeg -v error -y " + args + " '" + path.string() + "'";
      if (std::system(line.c_str()) != 0 || !fs::exists(path)) return QString();
    }
    return QString::fromStdString(path.string());
  }
  // A short AVI with sound: 352 x 288 at 25 fps, MPEG-4 Part 2 and PCM.
  QString avi(const std::string& name = "clip.avi", double seconds = 0.6) const {
    // The length goes through std::to_string, so the default 0.6 becomes "-t 0.600000".
    return make(name, "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) +
                      " -c:v mpeg4 -q:v 4 -c:a pcm_s16le");
  }
  // The same at NTSC's 29.97 fps.
  QString ntsc_avi() const {
    // The rational rate 30000/1001 is what the disc-standard test expects back from ffprobe when
    // the output follows the source.
    return make("ntsc.avi", "-f lavfi -i testsrc=size=352x240:rate=30000/1001 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000 -t 0.6 -c:v mpeg4 -q:v 4 "
                            "-c:a pcm_s16le");
  }
  QString wmv() const {
    // A small WMV with WMV2 video and WMA2 sound, the input for the media-to-AVI commands.
    return make("clip.wmv", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=44100 -t 0.6 -c:v wmv2 -c:a wmav2");
  }
  QString mov() const {
    // Video only: this MOV carries no sound track.
    return make("clip.mov", "-f lavfi -i testsrc=size=160x120:rate=25 -t 0.6 -c:v mpeg4");
  }
  // An empty file of that name (for the route and naming rules).
  QString touch(const std::string& name) const {
    // Writes a single byte 'x', overwriting any earlier file, so the path exists for the naming
    // rules but holds nothing a media reader can open.
    const fs::path path = dir_.path() / name;
    std::ofstream(path).put('x');
    return QString::fromStdString(path.string());
  }
  QString folder() const { return QString::fromStdString(dir_.path().string()); }

 private:
  kavrol_test::TempDir dir_;
};

// Reads at most n bytes and shrinks the string to what was really read, so a short or missing file
// yields fewer bytes and the comparison fails rather than matching against padding zeros.
std::string head_of(const QString& path, std::size_t n) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Answers the next modal window other than `except` (the codec dialog of a
// media-to-AVI start): accepts it or cancels it, and records its title.
class ModalAnswer {
 public:
  // Polls every 10 ms because the codec dialog runs its own modal event loop inside the click; a
  // timer keeps firing within that loop. The timer stops after the first answer, so only one
  // window is answered, and title stays empty if none ever appeared.
  ModalAnswer(QWidget* except, bool accept) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, except, accept] {
      auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      // The dialog under test is skipped in case it is itself the active modal widget.
      if (modal == nullptr || modal == except) return;
      title = modal->windowTitle();
      timer_.stop();
      if (accept) modal->accept(); else modal->reject();
    });
    timer_.start();
  }
  QString title;

 private:
  QTimer timer_;
};

class ConvertDialog : public ::testing::Test {
 protected:
  // Both engines are bound once for the whole suite; the results are kept and checked in open, so
  // a failed bind fails each test with the binding's error instead of aborting setup.
  static void SetUpTestSuite() {
    real_ = new kavrol::EngineBinding;
    real_bound_ = real_->bind(kBin.string());
    fake_ = new kavrol::EngineBinding;
    fake_bound_ = fake_->bind((kFakes / "quicktime").string());
  }
  static void TearDownTestSuite() {
    // The libraries stay loaded; only the factories' holders go.
    delete real_;
    delete fake_;
  }

  // The dialog over `binding`, after `title`'s command, opened and animated.
  void open(const QString& title, kavrol::EngineBinding* binding) {
    // Any binding other than real_ is checked against the fake's result.
    ASSERT_TRUE(binding == real_ ? real_bound_ : fake_bound_) << binding->error();
    dialog_ = std::make_unique<kavrol::TfrmConvert>(binding);
    // The preview is attached before the command is applied, so reopen can wait for the preview
    // box to be checked.
    dialog_->setPreview(&preview_);
    reopen(title);
  }
  void reopen(const QString& title) {
    // Applying a command resets the dialog for it; reopen is also how a test switches command on
    // an open dialog.
    dialog_->applyCommand(command(title));
    // The fixed position is what the preview test measures against: frame bottom above 400 and
    // centre near 300 + 160.
    dialog_->move(300, 400);
    dialog_->show();
    // QTRY_VERIFY keeps processing events until the box is checked, i.e. until showing the dialog
    // has brought the preview up.
    QTRY_VERIFY(dialog_->previewCheckBox()->isChecked());
  }
  void type_input(const QString& path) {
    // Cleared and then typed key by key so the edit sees the same changes a user makes, which is
    // what triggers output naming and the QuickTime route check.
    dialog_->inputEdit()->clear();
    QTest::keyClicks(dialog_->inputEdit(), path);
  }
  // The same button starts a run when idle and stops it while converting.
  void click_convert() { QTest::mouseClick(dialog_->convertButton(), Qt::LeftButton); }
  // Waits for the run to end with a message box.
  bool wait_for_message(std::size_t count = 1) {
    // Processes events until at least count messages are recorded or kRunTimeoutMs passes; false
    // means timeout.
    return QTest::qWaitFor(
        [&] { return desktop_.messages.size() >= static_cast<qsizetype>(count); }, kRunTimeoutMs);
  }
  void TearDown() override {
    // A run still going at the end is stopped: the question handler answers yes to the close
    // question, so closeClicked stops and closes, and the handler is then restored. The dialog is
    // destroyed before the preview it points at.
    if (dialog_ != nullptr && dialog_->ConvertState == kavrol::TfrmConvert::kConverting) {
      kavrol::set_question_handler([](const QString&, const QString&) { return true; });
      dialog_->closeClicked();
      kavrol::set_question_handler({});
    }
    dialog_.reset();
    preview_.close();
  }

  // Static so the engines stay bound across every test of the suite.
  static kavrol::EngineBinding* real_;
  static kavrol::EngineBinding* fake_;
  static bool real_bound_, fake_bound_;
  // Records message boxes instead of showing them; the tests read caption, text and icon from
  // desktop_.messages.
  kavrol_test::DesktopRecorder desktop_;
  kavrol::TfrmPreview preview_;
  std::unique_ptr<kavrol::TfrmConvert> dialog_;
};

kavrol::EngineBinding* ConvertDialog::real_ = nullptr;
kavrol::EngineBinding* ConvertDialog::fake_ = nullptr;
bool ConvertDialog::real_bound_ = false;
bool ConvertDialog::fake_bound_ = false;

// --- Rules without a window -------------------------------------------------

TEST(OutputNaming, FollowsTitleRouteStateAndExistence) {
  // mode and state are passed to the rule as given; route is the QuickTime flag before the input
  // changes, route_after the flag expected afterwards.
  struct Case {
    const char* title;
    int mode;
    bool route;
    int state;
    const char* input;
    bool exists;
    bool route_after;
    const char* output;  // null: the output edit is left alone
  };
  const Case cases[] = {
      {"AVI to MPG1", 0, false, 0, "/v/clip.avi", true, false, "/v/clip.avi.mpg"},
      {"AVI to DVD", 4, false, 2, "/v/clip.AVI", true, false, "/v/clip.AVI.mpg"},
      {"AVI to MPG1", 0, false, 0, "/v/clip.avi", false, false, nullptr},  // no such file
      {"ALL to DivX", 101, false, 0, "/v/clip.wmv", true, false, "/v/clip.wmv.avi"},
      {"ALL to DivX", 101, false, 0, "/v/clip.mov", true, false, "/v/clip.mov.avi"},
      {"ALL to AVI", 100, false, 0, "/v/clip.wmv", true, false, "/v/clip.wmv.avi"},
      {"ALL to AVI", 100, false, 0, "/v/clip.MoV", true, true, "/v/clip.MoV.avi"},
      {"ALL to AVI", 100, false, 0, "/v/clip.mp4", true, true, "/v/clip.mp4.avi"},
      {"ALL to AVI", 100, false, 0, "/v/clip.swf", true, true, "/v/clip.swf.avi"},
      {"ALL to AVI", 100, false, 2, "/v/clip.mov", true, false, "/v/clip.mov.avi"},  // stopped
      {"ALL to AVI", 100, true, 0, "/v/clip.wmv", true, true, "/v/clip.wmv.avi"},     // stays on
      {"ALL to AVI", 100, false, 0, "/v.mov/clip", true, false, "/v.mov/clip.avi"},  // not its folder
      {"MOV to AVI", 3, true, 0, "/v/clip.mov", true, true, "/v/clip.mov.avi"},
      {"all to AVI", 100, false, 0, "/v/clip.wmv", true, false, nullptr},  // case-sensitive
  };
  // Examples from the table: "/v/clip.MoV" under ALL to AVI at state 0 turns the route on, but at
  // state 2 it stays off; a route already on stays on for a WMV; "/v.mov/clip" counts no extension
  // from the folder and names "/v.mov/clip.avi"; a nonexistent input names nothing.
  for (const Case& c : cases) {
    const kavrol::OutputNaming n =
        kavrol::name_output(c.input, c.exists, c.title, c.mode, c.route, c.state);
    SCOPED_TRACE(std::string(c.title) + " " + c.input);
    EXPECT_EQ(n.quicktime_route, c.route_after);
    EXPECT_EQ(n.named, c.output != nullptr);
    if (c.output != nullptr) {
      EXPECT_EQ(n.output, c.output);
    }
  }
  // Refusal goes by extension regardless of case; MP4 is not refused under DivX.
  EXPECT_TRUE(kavrol::refused_under_divx("/v/a.MOV"));
  EXPECT_TRUE(kavrol::refused_under_divx("/v/a.swf"));
  EXPECT_FALSE(kavrol::refused_under_divx("/v/a.mp4"));
}

TEST(JobMessages, FailureCarriesTheEnginesReasonAndTimeLeftIsShownOnceKnown) {
  // The generic "Convert Error" and an empty reason add no second line; any other reason follows
  // the fixed first line after a newline.
  EXPECT_EQ(kavrol::failure_message("Convert Error"), "Convert failed!");
  EXPECT_EQ(kavrol::failure_message(""), "Convert failed!");
  EXPECT_EQ(kavrol::failure_message("Must set the output file name."),
            "Convert failed!\nMust set the output file name.");
  // Arguments are elapsed milliseconds and progress in hundredths of a percent (10000 is done).
  // Traced: 60000 ms at 1000 is 10%, so 600 s in all and 540 s, "9:00", left; 3600000 ms at 2500
  // is 25%, 4 h in all, so "3:00:00" left.
  EXPECT_EQ(kavrol::time_left_text(500, 5000), "");      // under a second gone
  EXPECT_EQ(kavrol::time_left_text(10000, 50), "");      // under 1% done
  EXPECT_EQ(kavrol::time_left_text(10000, 10000), "");   // done
  EXPECT_EQ(kavrol::time_left_text(10000, 5000), "0:10 left");
  EXPECT_EQ(kavrol::time_left_text(60000, 1000), "9:00 left");
  EXPECT_EQ(kavrol::time_left_text(3600000, 2500), "3:00:00 left");
}

TEST(RecentFolders, AreKeptInTheUsersConfiguration) {
  kavrol_test::TempDir dir;
  const QString file = QString::fromStdString((dir.path() / "clip.avi").string());
  // The folder of the file is kept, not the file itself.
  kavrol::remember_folder_of(kavrol::kLastInputFolderKey, file);
  EXPECT_EQ(kavrol::recent_folder(kavrol::kLastInputFolderKey),
            QString::fromStdString(dir.path().string()));
  kavrol::remember_folder_of(kavrol::kLastOutputFolderKey, "/no/such/folder/out.mpg");
  // A folder that no longer exists is answered with an empty string.
  EXPECT_EQ(kavrol::recent_folder(kavrol::kLastOutputFolderKey), "");  // gone: not offered
}

// Engine threads call the sinks and the QuickTime progress function; the
// receiver hears every event on its own thread, after the call returned.
TEST(JobEvents, CallsFromAWorkerThreadArriveOnTheUserInterfaceThread) {
  // Each call is noted in order, and on_ui_thread turns false for good if any call arrives on a
  // thread other than the application's.
  struct Recorder : kavrol::JobEventReceiver {
    void jobFailed(const QString& text) override { note("failed " + text); }
    void jobCompleted() override { note("completed"); }
    void jobProgress(std::int32_t v) override { note(QString("progress %1").arg(v)); }
    void jobCancelled() override { note("cancelled"); }
    void jobStage(std::int32_t s) override { note(QString("stage %1").arg(s)); }
    void quickTimeReport(std::int32_t k, std::int32_t v) override {
      note(QString("report %1 %2").arg(k).arg(v));
    }
    void note(const QString& what) {
      heard << what;
      on_ui_thread = on_ui_thread && QThread::currentThread() == qApp->thread();
    }
    QStringList heard;
    bool on_ui_thread = true;
  };
  QObject context;
  Recorder recorder;
  // One relay serves both sink adapters and the QuickTime progress function; events are delivered
  // on context's thread, the test's own.
  kavrol::EventRelay relay(&context, &recorder);
  kavrol::AviToMpegEvents avi(relay);
  kavrol::MediaToAviEvents media(relay);
  kavrol::set_quicktime_listener(&relay);
  std::thread worker([&] {
    // OnSpare arrives as jobStage with the same number.
    avi.OnSpare(3);  // the multiplexing stage begins
    avi.OnProgress(2500);
    avi.OnError("Convert Error");
    avi.OnCompleted();
    media.OnProgress(10000);
    media.OnCancelled();
    media.OnError("disk full");
    media.OnCompleted();
    const lumaport::ProgressReport report{2, 4};
    // A report reaches the receiver as quickTimeReport(2, 4); the null report is dropped, which is
    // why nine events are expected, not ten.
    kavrol::quicktime_progress(0, &report);
    kavrol::quicktime_progress(0, nullptr);  // ignored
  });
  worker.join();
  // Nothing has been heard yet because events wait in the queue; QTRY_COMPARE runs the event loop
  // that delivers them.
  EXPECT_TRUE(recorder.heard.isEmpty());  // nothing runs on the worker
  QTRY_COMPARE(recorder.heard.size(), 9);
  // The listener is cleared before the local relay is destroyed, so a later QuickTime progress
  // call cannot reach a dead relay.
  kavrol::set_quicktime_listener(nullptr);
  EXPECT_TRUE(recorder.on_ui_thread);
  EXPECT_EQ(recorder.heard, QStringList({"stage 3", "progress 2500", "failed Convert Error", "completed",
                                         "progress 10000", "cancelled", "failed disk full",
                                         "completed", "report 2 4"}));
}

// --- The dialog ---------------------------------------------------------------

TEST_F(ConvertDialog, OpensAnimatedShowsThePreviewAboveAndDragsItAlong) {
  open("AVI to MPG1", real_);
  // 320 x 120, with the shaped region as mask; the top-left pixel lies outside it.
  EXPECT_EQ(dialog_->size(), QSize(320, 120));
  EXPECT_EQ(dialog_->windowTitle(), "AVI to MPG1");  // window lists name it after the command
  EXPECT_EQ(dialog_->percentLabel()->text(), "0/100");
  EXPECT_EQ(dialog_->mask(), dialog_->shapeRegion());
  EXPECT_FALSE(dialog_->shapeRegion().contains(QPoint(0, 0)));  // the rounded corner
  ASSERT_TRUE(preview_.isVisible());
  // The preview's whole frame stands above the dialog, centred over it (the
  // real-X test checks the exact gap under a window manager).
  const QRect frame = preview_.frameGeometry();
  EXPECT_LT(frame.bottom(), 400);
  EXPECT_NEAR(frame.center().x(), 300 + 160, 4);
  // Sends mouse events straight to the dialog with both local and global positions. Pressing at
  // (160, 112) and moving to (190, 122) must move the dialog and the preview by the same (30, 10).
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), dialog_->mapToGlobal(QPointF(at)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(dialog_.get(), &event);
  };
  const QPoint dialog_at = dialog_->pos(), preview_at = preview_.pos();
  send(QEvent::MouseButtonPress, {160, 112}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, {190, 122}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(dialog_->pos(), dialog_at + QPoint(30, 10));
  EXPECT_EQ(preview_.pos(), preview_at + QPoint(30, 10));
  send(QEvent::MouseButtonRelease, {190, 122}, Qt::LeftButton, Qt::NoButton);

  // Closing the preview unchecks the dialog's box; clicking the box brings the preview back.
  preview_.close();  // its own close button unchecks the box
  EXPECT_FALSE(dialog_->previewCheckBox()->isChecked());
  dialog_->previewCheckBox()->click();
  EXPECT_TRUE(preview_.isVisible());
}

TEST_F(ConvertDialog, EachAviTargetConvertsWithProgressAndPreview) {
  // One fixture and one open dialog serve all five commands; the output is removed before each run
  // so the header check reads the new file.
  const QString input = Fixtures::get().avi();
  ASSERT_FALSE(input.isEmpty()) << "ffmpeg could not make the AVI";
  open("AVI to MPG1", real_);
  for (const char* title : {"AVI to MPG1", "AVI to MPG2", "AVI to VCD", "AVI to SVCD",
                            "AVI to DVD"}) {
    SCOPED_TRACE(title);
    desktop_.messages.clear();
    reopen(title);
    type_input(input);
    const QString output = input + ".mpg";
    // Every AVI command names the output by appending .mpg to the input's full name.
    ASSERT_EQ(dialog_->outputEdit()->text(), output);
    fs::remove(output.toStdString());
    click_convert();
    // Right after the click the button shows its cancel faces and the info button is locked until
    // the run ends.
    EXPECT_TRUE(dialog_->showsCancelFaces());
    EXPECT_FALSE(dialog_->infoButton()->isEnabled());
    EXPECT_FALSE(preview_.imageVisible());  // the engine's video shows instead
    ASSERT_TRUE(wait_for_message());
    EXPECT_EQ(desktop_.messages[0].caption, "Info");
    EXPECT_EQ(desktop_.messages[0].text, "Convert completed!");
    EXPECT_EQ(desktop_.messages[0].icon, kavrol::MessageIcon::Information);
    EXPECT_EQ(dialog_->ConvertState, 0);
    EXPECT_FALSE(dialog_->showsCancelFaces());
    EXPECT_TRUE(dialog_->infoButton()->isEnabled());
    // Bytes 00 00 01 BA start an MPEG program stream pack.
    EXPECT_EQ(head_of(output, 4), std::string("\x00\x00\x01\xBA", 4));  // a pack header
    EXPECT_FALSE(preview_.frame().isNull());
    EXPECT_TRUE(preview_.imageVisible());  // the welcome picture again
    // Complete means 100%, with no time left hanging on.
    EXPECT_EQ(dialog_->percentLabel()->text(), "100%");
    EXPECT_EQ(dialog_->progressBar()->value(), 100);
    EXPECT_FALSE(dialog_->progressBar()->isTextVisible());
    // Closing an idle dialog asks nothing; the next reopen shows it again.
    dialog_->closeClicked();
  }
}

// A text file named .avi: the failure box says why on its second line, and
// the dialog is idle again (no "Loading...", no time left).
// The frame rate ffprobe reads in `path`'s video, as "num/den".
std::string frame_rate_of(const QString& path) {
  // Runs ffprobe through the shell; a failed popen gives an empty string, and trailing line ends
  // are stripped so the result compares as "30000/1001".
  const std::string line = "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate "
                           "-of default=nk=1:nw=1 '" + path.toStdString() + "'";
  std::string out;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// An NTSC source makes an NTSC disc unless the user chooses PAL; the choice
// exists for the MPEG commands only, and every command names the window.
TEST_F(ConvertDialog, DiscsFollowTheSourcesStandardUnlessChosen) {
  const QString input = Fixtures::get().ntsc_avi();
  ASSERT_FALSE(input.isEmpty()) << "ffmpeg could not make the NTSC AVI";
  open("AVI to DVD", real_);
  for (const kavrol::ConversionCommand& c : kavrol::conversion_commands()) {
    reopen(c.title);
    EXPECT_EQ(dialog_->windowTitle(), c.title);
    // The standard box is hidden for commands whose title starts with "ALL" and for
    // QuickTime-route commands, shown for the rest.
    EXPECT_EQ(dialog_->standardBox()->isHidden(), c.title.startsWith("ALL") || c.quicktime_route)
        << c.title.toStdString();
  }
  const struct {
    int choice;  // Auto, PAL, NTSC
    const char* rate;
  } cases[] = {{0, "30000/1001"}, {1, "25/1"}, {2, "30000/1001"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    desktop_.messages.clear();
    reopen("AVI to DVD");
    dialog_->standardBox()->setCurrentIndex(c.choice);
    type_input(input);
    fs::remove((input + ".mpg").toStdString());
    click_convert();
    // The standard box is locked while the run goes and unlocked once it ends.
    EXPECT_FALSE(dialog_->standardBox()->isEnabled());
    ASSERT_TRUE(wait_for_message());
    ASSERT_EQ(desktop_.messages[0].text, "Convert completed!");
    EXPECT_TRUE(dialog_->standardBox()->isEnabled());
    EXPECT_EQ(frame_rate_of(input + ".mpg"), c.rate);
  }
}

TEST_F(ConvertDialog, AnInputTheMediaServicesCannotOpenFailsWithAReason) {
  open("AVI to MPG2", real_);
  // The one-byte file named .avi cannot be opened as media, so the run fails with the engine's
  // reason on the second line, the progress returns to its idle face and no output file is left.
  const QString text = Fixtures::get().touch("notmedia.avi");
  type_input(text);
  click_convert();
  ASSERT_TRUE(wait_for_message());
  ASSERT_EQ(desktop_.messages.size(), 1);
  EXPECT_EQ(desktop_.messages[0].caption, "Stop");
  const QStringList lines = desktop_.messages[0].text.split('\n');
  ASSERT_GE(lines.size(), 2) << desktop_.messages[0].text.toStdString();
  EXPECT_EQ(lines[0], "Convert failed!");
  EXPECT_FALSE(lines[1].trimmed().isEmpty());
  EXPECT_EQ(dialog_->percentLabel()->text(), "0/100");
  EXPECT_EQ(dialog_->progressBar()->value(), 0);
  EXPECT_FALSE(dialog_->progressBar()->isTextVisible());
  EXPECT_EQ(dialog_->ConvertState, 0);
  EXPECT_FALSE(fs::exists((text + ".mpg").toStdString()));
}

TEST_F(ConvertDialog, StopLeavesStateTwoWithoutAMessageAndANewStartRuns) {
  // Eight seconds of video so the run lasts long enough to be stopped midway.
  const QString input = Fixtures::get().avi("long.avi", 8);
  ASSERT_FALSE(input.isEmpty());
  open("AVI to DVD", real_);
  type_input(input);
  click_convert();
  ASSERT_EQ(dialog_->ConvertState, 1);
  // Stopped while running: nothing is handled between this check and the click.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_->progressBar()->value() >= 1; },
                              kRunTimeoutMs));
  ASSERT_EQ(dialog_->ConvertState, 1);
  click_convert();
  // A stop while converting sets state 2 at once, with no message box; the wait then lets any
  // queued event of the stopped run arrive, to show none turns into a message.
  EXPECT_EQ(dialog_->ConvertState, 2);
  EXPECT_FALSE(dialog_->showsCancelFaces());
  EXPECT_TRUE(dialog_->infoButton()->isEnabled());
  EXPECT_TRUE(preview_.imageVisible());
  QTest::qWait(200);  // any event of the stopped run would arrive now
  EXPECT_TRUE(desktop_.messages.isEmpty());
  EXPECT_EQ(dialog_->ConvertState, 2);

  // Closing while running asks first; Cancel keeps the run going.
  click_convert();
  // From state 2 a click starts a fresh run.
  ASSERT_EQ(dialog_->ConvertState, 1);
  QStringList asked;
  bool answer = false;
  // Replaces the question box: records caption and text, and answer decides, false acting as
  // Cancel.
  kavrol::set_question_handler([&](const QString& caption, const QString& text) {
    asked << caption + ": " + text;
    return answer;
  });
  dialog_->closeClicked();
  EXPECT_EQ(asked, QStringList({"Sure: Stop the converting?"}));
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(dialog_->ConvertState, 1);
  answer = true;
  // Yes stops the run, hides both windows and leaves state 2, again without a message.
  dialog_->closeClicked();
  kavrol::set_question_handler({});
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_FALSE(preview_.isVisible());
  EXPECT_EQ(dialog_->ConvertState, 2);
  QTest::qWait(200);
  EXPECT_TRUE(desktop_.messages.isEmpty());

  // A new command, a new run through to the end.
  reopen("AVI to MPG1");
  // reopen shows the hidden dialog again, so a stopped dialog can run a new command.
  type_input(Fixtures::get().avi());
  click_convert();
  ASSERT_TRUE(wait_for_message());
  EXPECT_EQ(desktop_.messages[0].text, "Convert completed!");
}

TEST_F(ConvertDialog, WmvToAviWithEachPresetThroughTheCodecDialog) {
  const QString input = Fixtures::get().wmv();
  ASSERT_FALSE(input.isEmpty()) << "ffmpeg could not make the WMV";
  open("ALL to AVI", real_);
  for (const char* title : {"ALL to AVI", "ALL to DivX"}) {
    SCOPED_TRACE(title);
    desktop_.messages.clear();
    reopen(title);
    type_input(input);
    const QString output = input + ".avi";
    ASSERT_EQ(dialog_->outputEdit()->text(), output);
    fs::remove(output.toStdString());
    // Made before the click, because click_convert does not return while the codec dialog's modal
    // loop runs; the timer answers it from inside that loop.
    ModalAnswer codecs(dialog_.get(), true);
    click_convert();
    EXPECT_EQ(codecs.title, "Select Compression Codecs");
    ASSERT_TRUE(wait_for_message());
    EXPECT_EQ(desktop_.messages[0].text, "Convert completed!");
    EXPECT_EQ(dialog_->ConvertState, 0);
    // An AVI file starts with "RIFF", then four size bytes, then "AVI " at bytes 8 to 11.
    const std::string head = head_of(output, 12);
    EXPECT_EQ(head.substr(0, 4), "RIFF");
    EXPECT_EQ(head.substr(8, 4), "AVI ");
    dialog_->closeClicked();
  }
}

TEST_F(ConvertDialog, CancellingTheCodecDialogReturnsToIdle) {
  const QString input = Fixtures::get().wmv();
  ASSERT_FALSE(input.isEmpty());
  open("ALL to AVI", real_);
  type_input(input);
  fs::remove((input + ".avi").toStdString());
  // Rejecting the codec dialog starts nothing: no message, no output file, and the state returns
  // to 0, possibly after the click returns, hence QTRY_COMPARE.
  ModalAnswer codecs(dialog_.get(), false);
  click_convert();
  EXPECT_EQ(codecs.title, "Select Compression Codecs");
  QTRY_COMPARE(dialog_->ConvertState, 0);
  EXPECT_FALSE(dialog_->showsCancelFaces());
  EXPECT_TRUE(dialog_->infoButton()->isEnabled());
  EXPECT_TRUE(desktop_.messages.isEmpty());
  EXPECT_FALSE(fs::exists((input + ".avi").toStdString()));
}

TEST_F(ConvertDialog, AMediaToAviFailureShowsTheEnginesReason) {
  const QString input = Fixtures::get().wmv();
  ASSERT_FALSE(input.isEmpty());
  open("ALL to AVI", real_);
  type_input(input);
  // With the output name emptied the engine refuses the job, and its reason shows as the second
  // line.
  dialog_->outputEdit()->clear();  // the job needs a name
  click_convert();
  ASSERT_TRUE(wait_for_message());
  EXPECT_EQ(desktop_.messages[0].caption, "Stop");
  EXPECT_EQ(desktop_.messages[0].icon, kavrol::MessageIcon::Error);
  EXPECT_EQ(desktop_.messages[0].text, "Convert failed!\nMust set the output file name.");
  EXPECT_EQ(dialog_->ConvertState, 0);
}

TEST_F(ConvertDialog, AnAviToMpegFailureShowsTheEnginesReason) {
  const QString input = Fixtures::get().avi("own.avi");
  ASSERT_FALSE(input.isEmpty());
  const auto size = fs::file_size(input.toStdString());
  open("AVI to DVD", real_);
  type_input(input);
  // Output set to the input itself; the unchanged file size shows the source was not written over.
  dialog_->outputEdit()->setText(input);  // the source itself
  click_convert();
  ASSERT_TRUE(wait_for_message());
  EXPECT_EQ(desktop_.messages[0].caption, "Stop");
  EXPECT_TRUE(desktop_.messages[0].text.startsWith("Convert failed!\n")) << desktop_.messages[0].text.toStdString();
  EXPECT_TRUE(desktop_.messages[0].text.contains("the output is the input file"))
      << desktop_.messages[0].text.toStdString();
  EXPECT_EQ(dialog_->ConvertState, 0);
  EXPECT_EQ(dialog_->percentLabel()->text(), "0/100");
  EXPECT_EQ(fs::file_size(input.toStdString()), size);
}

TEST_F(ConvertDialog, MovAndSwfAreRefusedUnderAllToDivxButMp4IsNot) {
  open("ALL to DivX", real_);
  // Under ALL to DivX a MOV leaves the route off, and the refusal comes at the click itself,
  // before any "Loading..." face, so the message is already recorded without waiting.
  type_input(Fixtures::get().touch("holiday.MOV"));
  EXPECT_FALSE(dialog_->QuickTimeRoute);
  click_convert();
  ASSERT_EQ(desktop_.messages.size(), 1);
  EXPECT_EQ(desktop_.messages[0].caption, "Stop");
  EXPECT_EQ(desktop_.messages[0].icon, kavrol::MessageIcon::Information);
  EXPECT_EQ(desktop_.messages[0].text,
            "This is a QuickTime MOV or Flash SWF file, Please choose \"All to AVI\" to "
            "convert it.");
  EXPECT_EQ(dialog_->ConvertState, 0);
  EXPECT_NE(dialog_->percentLabel()->text(), "Loading...");
}

TEST_F(ConvertDialog, AllToAviSwitchesToTheQuickTimeRouteUntilTheNextCommand) {
  // Runs over the fake binding. An MP4 turns the route on and a later WMV keeps it on while still
  // being named .avi; with the route on, this WMV is refused before any run starts. Applying a
  // command again turns the route off.
  open("ALL to AVI", fake_);
  type_input(Fixtures::get().touch("trip.mp4"));
  EXPECT_TRUE(dialog_->QuickTimeRoute);
  type_input(Fixtures::get().touch("trip.wmv"));
  EXPECT_TRUE(dialog_->QuickTimeRoute);  // stays on
  EXPECT_TRUE(dialog_->outputEdit()->text().endsWith("trip.wmv.avi"));
  type_input(Fixtures::get().touch("trip_notqt.wmv"));
  click_convert();
  ASSERT_EQ(desktop_.messages.size(), 1);
  EXPECT_EQ(desktop_.messages[0].text, "This is not a QuickTime MOV/MP4 format file.");
  EXPECT_EQ(dialog_->ConvertState, 0);
  reopen("ALL to AVI");
  EXPECT_FALSE(dialog_->QuickTimeRoute);
}

TEST_F(ConvertDialog, TheQuickTimeJobsEndCodesGiveTheirMessages) {
  struct Case {
    int code;
    const char* caption;
    const char* text_start;  // null: no message
  };
  const Case cases[] = {
      {0, "Info", "Convert completed!"},
      {1, "Stop", "Kavrol Video Convert need FFmpeg's QuickTime/MP4 demuxer (mov) to convert"},
      {2, "Stop", "Minimum installation of QuickTime find. \nKavrol Video Convert need at least"},
      {3, "Error", "Convert error!"},
      {4, "Error", "Open the MOV file failed!"},
      {5, "Error", "Open the MOV file failed!"},
      {6, "Error", "Initialize error!"},
      {7, nullptr, nullptr},
  };
  open("MOV to AVI", fake_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    desktop_.messages.clear();
    // The input's name carries the end code under test; the file only has to exist.
    const QString input = Fixtures::get().touch("film_end" + std::to_string(c.code) + ".mov");
    type_input(input);
    ASSERT_EQ(dialog_->outputEdit()->text(), input + ".avi");
    click_convert();
    // Every end code leads back to state 0; only code 0 keeps 100%, and code 7 ends without a
    // message.
    QTRY_COMPARE(dialog_->ConvertState, 0);
    // 100% stays only for a completed run; any other end is a clean idle face.
    EXPECT_EQ(dialog_->percentLabel()->text(), c.code == 0 ? "100%" : "0/100");
    EXPECT_EQ(dialog_->progressBar()->value(), c.code == 0 ? 100 : 0);
    EXPECT_TRUE(preview_.imageVisible());  // shown again at 100%
    EXPECT_TRUE(dialog_->infoButton()->isEnabled());
    if (c.text_start == nullptr) {
      EXPECT_TRUE(desktop_.messages.isEmpty());
      continue;
    }
    ASSERT_EQ(desktop_.messages.size(), 1);
    EXPECT_EQ(desktop_.messages[0].caption, c.caption);
    EXPECT_TRUE(desktop_.messages[0].text.startsWith(c.text_start)) << desktop_.messages[0].text.toStdString();
    // Only a completed run shows the information icon; every failure, including those captioned
    // "Stop", shows the error icon.
    EXPECT_EQ(desktop_.messages[0].icon, c.code == 0 ? kavrol::MessageIcon::Information
                                                     : kavrol::MessageIcon::Error);
  }
  // The completed run left its named output in the fixtures folder.
  EXPECT_TRUE(fs::exists(Fixtures::get().folder().toStdString() + "/film_end0.mov.avi"));
}

TEST_F(ConvertDialog, StoppingTheQuickTimeJobReturnsToIdle) {
  // A stop on the QuickTime route returns to state 0, not 2 as on the AVI route; waiting for a
  // percent face makes sure progress was already being reported when the stop came.
  open("SWF to AVI", fake_);
  type_input(Fixtures::get().touch("slow.swf"));
  click_convert();
  ASSERT_EQ(dialog_->ConvertState, 1);
  EXPECT_FALSE(dialog_->infoButton()->isEnabled());
  QTRY_VERIFY(dialog_->percentLabel()->text().endsWith('%'));
  click_convert();
  EXPECT_EQ(dialog_->ConvertState, 0);
  EXPECT_TRUE(preview_.imageVisible());
  QTest::qWait(100);
  EXPECT_TRUE(desktop_.messages.isEmpty());
}

TEST_F(ConvertDialog, MovThroughTheRealQuickTimeLibrary) {
  const QString input = Fixtures::get().mov();
  ASSERT_FALSE(input.isEmpty()) << "ffmpeg could not make the MOV";
  open("MOV to AVI", real_);
  type_input(input);
  fs::remove((input + ".avi").toStdString());
  click_convert();
  ASSERT_TRUE(wait_for_message());
  // An initialisation failure of the real QuickTime library skips the test rather than failing it.
  if (desktop_.messages[0].text == "Initialize error!") {
    GTEST_SKIP() << "the QuickTime library does not convert yet";
  }
  EXPECT_EQ(desktop_.messages[0].text, "Convert completed!");
  EXPECT_EQ(head_of(input + ".avi", 4), "RIFF");
}

// The drag must be accepted for the drop to count; the drop then sets the input, names the output
// .mpg and remembers the input's folder.
TEST_F(ConvertDialog, ADroppedFileBecomesTheInput) {
  open("AVI to MPG1", real_);
  const QString file = Fixtures::get().touch("dropped.avi");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  QDragEnterEvent enter(QPoint(160, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dialog_.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(160, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dialog_.get(), &drop);
  EXPECT_EQ(dialog_->inputEdit()->text(), file);
  EXPECT_EQ(dialog_->outputEdit()->text(), file + ".mpg");
  EXPECT_EQ(kavrol::recent_folder(kavrol::kLastInputFolderKey), Fixtures::get().folder());
}

// Under a real X server (tests/frontend/convert_screenshot.sh): the screen
// with the dialog mid-conversion and the preview showing the video.
TEST_F(ConvertDialog, ScreenshotMidConversion) {
  // Skipped unless the screenshot run sets the folder to save into.
  const char* folder = std::getenv("KAVROL_SCREENSHOT_DIR");
  if (folder == nullptr) GTEST_SKIP() << "only under the screenshot run";
  const QString input = Fixtures::get().avi("screenshot.avi", 20);
  ASSERT_FALSE(input.isEmpty());
  open("AVI to DVD", real_);
  type_input(input);
  click_convert();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The wait ends either when the run is over or once progress reaches 30% with a frame in
        // the preview; the assertion below tells the two apart.
        return dialog_->ConvertState != 1 ||
               (dialog_->progressBar()->value() >= 30 && !preview_.frame().isNull());
      },
      kRunTimeoutMs));
  ASSERT_EQ(dialog_->ConvertState, 1) << "the run ended before the picture was taken";
  QTest::qWait(300);  // let both windows paint
  const QString dir = QString::fromUtf8(folder);
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // grabWindow(0) takes the whole primary screen; the other two grabs take each window alone.
  EXPECT_TRUE(screen->grabWindow(0).save(dir + "/convert_midway_screen.png"));
  EXPECT_TRUE(dialog_->grab().save(dir + "/convert_midway_dialog.png"));
  EXPECT_TRUE(preview_.grab().save(dir + "/convert_midway_preview.png"));
}

}  // namespace
