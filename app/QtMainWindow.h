#pragma once
// The main window on Qt Widgets: the controls at their places, the three events, and the changes the
// window core queues, carried out on the window thread. The core (WindowCore.h) keeps the readers'
// copies and the queue; this class holds only the widgets.
//
// Other threads never call into Qt. They wake the window thread through an event descriptor that a
// socket notifier on the window thread watches; everything else passes through the core's locked
// queue. Qt's own cross-thread posting synchronises through locks that ThreadSanitizer cannot see, and
// would leave it reporting races inside Qt; this way every hand-over is one it can check.

#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/WindowCore.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace jdsm {

class QtMainWindow final : public WindowCore {
  public:
    struct Events {
        std::function<void()> created;           // the window and its controls exist
        std::function<void()> toggleClicked;     // 按钮1 clicked
        std::function<void()> provinceSelected;  // the user picked an item of 组合框地址
    };

    // Builds the window and its controls, not yet shown. Must run on the thread of the QApplication,
    // which becomes the window thread.
    explicit QtMainWindow(Events events, int32_t logLineCap = kDefaultLogLineCap);
    ~QtMainWindow() override;
    QtMainWindow(const QtMainWindow&) = delete;
    QtMainWindow& operator=(const QtMainWindow&) = delete;

    // Raises the created event, then shows the window.
    void createAndShow();
    // Called on the window thread once the message loop has ended: destroys the widgets; from then on
    // the operations change nothing and reads give the last texts, so workers may still call in.
    void detach();

    QWidget* widget() const { return root_.get(); }

    Text executableFileName() override;
    int runMessageLoop() override;

  private:
    bool wakeWindowThread() override;
    void apply(const Change& change) override;
    bool widgetsAlive() const override { return root_ != nullptr; }

    void applySetText(Control control, const Text& text);
    void applyAppend(Control control, const Text& text);
    void applyNotify(const Text& title, const Text& message);
    // Lays the controls out for the window's size: the two boxes take what the window has beyond its
    // smallest size, the status line follows their bottom.
    void layOut(int width, int height);
    // Woken: carries out the queued changes, at most every kFlushGapMs.
    void onWake();

    Events events_;
    Text executableName_;

    std::unique_ptr<QWidget> root_;
    QPushButton* toggleButton_ = nullptr;
    QPlainTextEdit* logBox_ = nullptr;
    QPlainTextEdit* idBox_ = nullptr;
    QComboBox* provinceBox_ = nullptr;
    QLabel* provinceLabel_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QCheckBox* notifyBox_ = nullptr;

    static constexpr qint64 kFlushGapMs = 100;
    QTimer* flushTimer_ = nullptr;  // window thread only, like sinceFlush_
    QElapsedTimer sinceFlush_;
    int wakeFd_ = -1;  // an eventfd; -1 when none could be made (the window thread then polls)
};

}  // namespace jdsm
