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
class QTableView;
class QTimer;
class QWidget;

namespace jdsm {

class ProductSortProxy;
class ProductTableModel;

class QtMainWindow final : public WindowCore {
  public:
    // Builds the window and its controls, not yet shown. Must run on the thread of the QApplication,
    // which becomes the window thread.
    explicit QtMainWindow(Events events, int32_t logLineCap = kDefaultLogLineCap);
    ~QtMainWindow() override;

    void createAndShow() override;
    void detach() override;

    QWidget* widget() const { return root_.get(); }

    Text executableFileName() override;
    int runMessageLoop() override;

  private:
    bool wakeWindowThread() override;
    bool widgetsAlive() const override { return root_ != nullptr; }

    void applySetText(Control control, const Text& text) override;
    void applyAddItem(Control control, const Text& item) override;
    void applySelect(Control control, int32_t index) override;
    // The combo box of a list control.
    QComboBox* list(Control control) const;
    void applyAppend(Control control, const Text& text) override;
    void applyNotify(const Text& title, const Text& message) override;
    void applyCheck(bool checked) override;
    void applyPlacement(const WindowPlacement& placement) override;
    // Tells the core where the window is now, unless it is minimised or maximised (the place to
    // remember is the one it has when it is neither).
    void placementChanged();
    void applyProducts(const std::shared_ptr<const ProductRows>& rows) override;
    bool flushAfter(std::chrono::milliseconds delay) override;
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
    QComboBox* intervalBox_ = nullptr;
    QLabel* intervalLabel_ = nullptr;
    QTableView* productTable_ = nullptr;
    ProductTableModel* productModel_ = nullptr;
    ProductSortProxy* productSort_ = nullptr;
    QTimer* productsTimer_ = nullptr;  // the table's next snapshot, when the last one is too recent

    static constexpr qint64 kFlushGapMs = 100;
    QTimer* flushTimer_ = nullptr;  // window thread only, like sinceFlush_
    QElapsedTimer sinceFlush_;
    int wakeFd_ = -1;  // an eventfd; -1 when none could be made (the window thread then polls)
};

}  // namespace jdsm
