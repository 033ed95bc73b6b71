#include "app/QtMainWindow.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <vector>

#include "app/QtProductTable.h"
#include "app/SavedState.h"
#include "text/CodePage.h"

namespace jdsm {

namespace {

// Texts cross the window interface in code page 936 with CR LF line breaks; Qt's edit boxes hold
// UTF-16 with LF. A lone CR also breaks the line in Qt, so it becomes LF here and CR LF on the way
// back; the copy of the log kept for readers then matches the box byte for byte.
QString toQString(const Text& text) {
    const std::u16string wide = codepage::localToWide(text.view());
    QString s = QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

Text toLocal(QString s) {
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    s.replace(QChar::LineSeparator, QLatin1Char('\n'));
    s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return Text(codepage::wideToLocal(
        std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()))));
}

QString formName(Control control) {
    return QString::fromUtf8(controlObjectName(control));
}

// Calls back whenever the window it watches changes its size, and whenever it moves or changes size.
class ResizeWatcher final : public QObject {
  public:
    ResizeWatcher(QWidget* watched, std::function<void(int, int)> resized, std::function<void()> placed)
        : QObject(watched), resized_(std::move(resized)), placed_(std::move(placed)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* widget = static_cast<QWidget*>(watched);
            resized_(widget->width(), widget->height());
        }
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
            event->type() == QEvent::WindowStateChange)
            placed_();
        return false;
    }

  private:
    std::function<void(int, int)> resized_;
    std::function<void()> placed_;
};

// The window's smallest size; it opens that high, and wider by the table of products.
constexpr int kMinWidth = 396;
constexpr int kMinHeight = 259;
// The width beyond the smallest window that goes to the table of products before the log grows.
constexpr int kTableRoom = 520;
constexpr int kOpenWidth = kMinWidth + kTableRoom;

}  // namespace

QtMainWindow::QtMainWindow(Events events, int32_t logLineCap)
    : WindowCore(logLineCap), events_(std::move(events)) {
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    executableName_ = toLocal(exe);

    // The client area's layout at its smallest size; a larger window gives the two boxes
    // the room it has beyond that.
    root_ = std::make_unique<QWidget>();
    root_->setGeometry(50, 50, kOpenWidth, kMinHeight);
    root_->setMinimumSize(kMinWidth, kMinHeight);
    root_->setWindowTitle(QString());

    toggleButton_ = new QPushButton(QStringLiteral("开始监控"), root_.get());
    toggleButton_->setObjectName(formName(Control::ToggleButton));
    toggleButton_->setGeometry(179, 4, 64, 24);

    logBox_ = new QPlainTextEdit(root_.get());
    logBox_->setObjectName(formName(Control::LogBox));
    logBox_->setGeometry(155, 36, 232, 192);
    // Only the monitor writes the log; a user edit would also cost a full copy per keystroke.
    logBox_->setReadOnly(true);
    logBox_->setMaximumBlockCount(this->logLineCap() + 1);  // the block after the last line break is empty

    idBox_ = new QPlainTextEdit(root_.get());
    idBox_->setObjectName(formName(Control::IdBox));
    idBox_->setGeometry(3, 36, 144, 192);

    provinceBox_ = new QComboBox(root_.get());
    provinceBox_->setObjectName(formName(Control::ProvinceBox));
    provinceBox_->setGeometry(40, 4, 112, 20);

    provinceLabel_ = new QLabel(QStringLiteral("省份"), root_.get());
    provinceLabel_->setObjectName(formName(Control::ProvinceLabel));
    provinceLabel_->setGeometry(3, 0, 32, 24);

    notifyBox_ = new QCheckBox(QStringLiteral("通知"), root_.get());
    notifyBox_->setObjectName(formName(Control::NotifyBox));
    notifyBox_->setGeometry(250, 4, 52, 24);
    notifyBox_->setChecked(true);

    intervalLabel_ = new QLabel(QStringLiteral("间隔"), root_.get());
    intervalLabel_->setObjectName(formName(Control::IntervalLabel));
    intervalLabel_->setGeometry(304, 0, 28, 24);

    intervalBox_ = new QComboBox(root_.get());
    intervalBox_->setObjectName(formName(Control::IntervalBox));
    intervalBox_->setGeometry(334, 4, 58, 20);

    statusLine_ = new QLabel(root_.get());
    statusLine_->setObjectName(formName(Control::StatusLine));
    statusLine_->setGeometry(3, 230, 384, 24);
    statusLine_->setTextFormat(Qt::PlainText);

    // Beside the log: one row per line of the ID box, sorted by a click on a column's header.
    productModel_ = new ProductTableModel(root_.get());
    productSort_ = new ProductSortProxy(root_.get());
    productSort_->setSourceModel(productModel_);
    productTable_ = new QTableView(root_.get());
    productTable_->setObjectName(formName(Control::ProductTable));
    productTable_->setModel(productSort_);
    // The list's order until the user picks a column.
    productTable_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    productTable_->setSortingEnabled(true);
    productTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    productTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    productTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    productTable_->setWordWrap(false);
    productTable_->verticalHeader()->setDefaultSectionSize(productTable_->fontMetrics().height() + 4);
    productTable_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* columns = productTable_->horizontalHeader();
    columns->setSortIndicatorShown(true);
    columns->setHighlightSections(false);
    // Each column as wide as its usual text in bold (the in-stock rows) or its title with the sort
    // mark; the name takes the rest.
    QFont bold = productTable_->font();
    bold.setBold(true);
    const QFontMetrics cellText(bold);
    const QFontMetrics titleText(columns->font());
    for (int i = 0; i < kProductColumnCount; ++i) {
        const auto column = static_cast<ProductColumn>(i);
        productTable_->setColumnWidth(
            i, std::max(cellText.horizontalAdvance(toQString(productColumnSample(column))) + 12,
                        titleText.horizontalAdvance(toQString(productColumnTitle(column))) + 24));
    }
    columns->setSectionResizeMode(static_cast<int>(ProductColumn::Name), QHeaderView::Stretch);
    productsTimer_ = new QTimer(root_.get());
    productsTimer_->setSingleShot(true);
    QObject::connect(productsTimer_, &QTimer::timeout, root_.get(), [this] { flushPending(); });
    QObject::connect(productTable_, &QTableView::doubleClicked, root_.get(), [this](const QModelIndex& at) {
        const QModelIndex row = productSort_->mapToSource(at);
        if (!row.isValid() || !events_.productActivated) return;
        // A copy: the handler may run a nested loop in which a new snapshot replaces the rows.
        const Text productId = productModel_->rows().at(static_cast<size_t>(row.row())).productId;
        events_.productActivated(productId);
    });
    layOut(root_->width(), root_->height());
    new ResizeWatcher(
        root_.get(), [this](int width, int height) { layOut(width, height); },
        [this] { placementChanged(); });
    placementChanged();

    setMirror(Control::ToggleButton, toLocal(toggleButton_->text()));
    setMirror(Control::ProvinceLabel, toLocal(provinceLabel_->text()));
    setMirror(Control::NotifyBox, toLocal(notifyBox_->text()));
    setMirror(Control::IntervalLabel, toLocal(intervalLabel_->text()));

    QObject::connect(toggleButton_, &QPushButton::clicked, root_.get(), [this] {
        if (events_.toggleClicked) events_.toggleClicked();
    });
    // `activated` comes only from the user's pick, never from setCurrentIndex.
    QObject::connect(provinceBox_, &QComboBox::activated, root_.get(), [this] {
        if (events_.provinceSelected) events_.provinceSelected();
    });
    QObject::connect(provinceBox_, &QComboBox::currentTextChanged, root_.get(),
                     [this](const QString& text) { setMirror(Control::ProvinceBox, toLocal(text)); });
    QObject::connect(intervalBox_, &QComboBox::activated, root_.get(), [this] {
        if (events_.intervalSelected) events_.intervalSelected();
    });
    QObject::connect(intervalBox_, &QComboBox::currentTextChanged, root_.get(),
                     [this](const QString& text) { setMirror(Control::IntervalBox, toLocal(text)); });
    QObject::connect(notifyBox_, &QCheckBox::toggled, root_.get(),
                     [this](bool checked) { setNotifyChecked(checked); });
    QObject::connect(idBox_, &QPlainTextEdit::textChanged, root_.get(),
                     [this] { setMirror(Control::IdBox, toLocal(idBox_->toPlainText())); });

    // The program's name and version, in an About box from the window's context menu (a right click
    // beside the controls): no control moves for it.
    auto* about = new QAction(QStringLiteral("关于(&A)..."), root_.get());
    about->setObjectName(QStringLiteral("动作关于"));
    root_->addAction(about);
    root_->setContextMenuPolicy(Qt::ActionsContextMenu);
    QObject::connect(about, &QAction::triggered, root_.get(), [this] {
        QMessageBox::about(root_.get(), toQString(aboutTitle()), toQString(aboutText()));
    });

    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        auto* wake = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, root_.get());
        // Changes from other threads are carried out at most every kFlushGapMs: the log lines of a
        // pass then arrive in a few batches, each one repaint, rather than one repaint per line.
        flushTimer_ = new QTimer(root_.get());
        flushTimer_->setSingleShot(true);
        QObject::connect(flushTimer_, &QTimer::timeout, root_.get(), [this] {
            sinceFlush_.start();
            flushPending();
        });
        QObject::connect(wake, &QSocketNotifier::activated, root_.get(), [this] { onWake(); });
    } else {
        // Out of descriptors: look for queued changes a few times a second instead.
        auto* poll = new QTimer(root_.get());
        QObject::connect(poll, &QTimer::timeout, root_.get(), [this] { flushPending(); });
        poll->start(100);
    }
}

QtMainWindow::~QtMainWindow() {
    detach();
}

void QtMainWindow::createAndShow() {
    if (events_.created) events_.created();
    root_->show();
}

void QtMainWindow::onWake() {
    uint64_t count = 0;
    (void)!read(wakeFd_, &count, sizeof count);
    const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : kFlushGapMs;
    if (since >= kFlushGapMs) {
        sinceFlush_.start();
        flushPending();
    } else if (!flushTimer_->isActive()) {
        flushTimer_->start(static_cast<int>(kFlushGapMs - since));
    }
}

bool QtMainWindow::wakeWindowThread() {
    // Under the core's lock, which detach takes before it closes the descriptor.
    if (wakeFd_ < 0) return false;
    const uint64_t one = 1;
    return write(wakeFd_, &one, sizeof one) == sizeof one;
}

void QtMainWindow::detach() {
    if (!stopChanges()) return;
    // From here on nothing is queued for the widgets. They must not call back into this object while
    // they are being torn down.
    for (QObject* control : std::initializer_list<QObject*>{toggleButton_, provinceBox_, idBox_, notifyBox_,
                                                            intervalBox_, productTable_, productsTimer_}) {
        QObject::disconnect(control, nullptr, root_.get(), nullptr);
    }
    root_.reset();
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
    toggleButton_ = nullptr;
    logBox_ = nullptr;
    idBox_ = nullptr;
    provinceBox_ = nullptr;
    provinceLabel_ = nullptr;
    statusLine_ = nullptr;
    notifyBox_ = nullptr;
    intervalBox_ = nullptr;
    intervalLabel_ = nullptr;
    productTable_ = nullptr;
    productModel_ = nullptr;
    productSort_ = nullptr;
    productsTimer_ = nullptr;
}

void QtMainWindow::layOut(int width, int height) {
    const int boxHeight = 192 + (height - kMinHeight);
    // The room beyond the smallest window goes to the table first, then to the log.
    const int extra = std::max(width - kMinWidth, 0);
    const int tableRoom = std::min(extra, kTableRoom);
    const int logWidth = 232 + (extra - tableRoom);
    idBox_->setGeometry(3, 36, 144, boxHeight);
    logBox_->setGeometry(155, 36, logWidth, boxHeight);
    const int tableWidth = tableRoom - 8;
    productTable_->setGeometry(155 + logWidth + 8, 36, std::max(tableWidth, 0), boxHeight);
    productTable_->setVisible(tableWidth >= 40);
    statusLine_->setGeometry(3, 36 + boxHeight + 2, width - 12, 21);
}

QComboBox* QtMainWindow::list(Control control) const {
    return control == Control::IntervalBox ? intervalBox_ : provinceBox_;
}

void QtMainWindow::applyAddItem(Control control, const Text& item) {
    list(control)->addItem(toQString(item));
}

void QtMainWindow::applySelect(Control control, int32_t index) {
    list(control)->setCurrentIndex(index);
}

void QtMainWindow::applySetText(Control control, const Text& text) {
    const QString s = toQString(text);
    switch (control) {
        case Control::MainWindow:
            root_->setWindowTitle(s);
            break;
        case Control::ToggleButton:
            toggleButton_->setText(s);
            break;
        case Control::ProvinceLabel:
            provinceLabel_->setText(s);
            break;
        case Control::StatusLine:
            statusLine_->setText(s);
            break;
        case Control::NotifyBox:
            notifyBox_->setText(s);
            break;
        case Control::IntervalLabel:
            intervalLabel_->setText(s);
            break;
        case Control::ProductTable:
            return;  // its rows come from snapshots of the board only
        case Control::ProvinceBox:
        case Control::IntervalBox:
            list(control)->setCurrentText(s);
            return;  // mirrored by its signal
        case Control::IdBox:
            idBox_->setPlainText(s);
            return;  // mirrored by its signal
        case Control::LogBox:
            logBox_->setPlainText(s);
            setMirror(control, toLocal(logBox_->toPlainText()));
            return;
    }
    setMirror(control, toLocal(s));
}

void QtMainWindow::applyAppend(Control control, const Text& text) {
    QPlainTextEdit* box = control == Control::LogBox ? logBox_ : idBox_;
    const QString s = toQString(text);
    box->moveCursor(QTextCursor::End);
    box->insertPlainText(s);
    box->ensureCursorVisible();
    // The box drops its oldest lines itself: a maximum block count of the cap + 1 keeps the cap's CR LF,
    // the rule the core's copy follows.
    if (control == Control::LogBox) appendedToLog(toLocal(s));
}

void QtMainWindow::applyNotify(const Text& title, const Text& message) {
    // The desktop's notification service; without one (no session bus, no service) the call goes
    // nowhere, which is no failure: the browser and the log carry the announcement all the same.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QCoreApplication::applicationName() << 0u << QString() << toQString(title)
             << toQString(message) << QStringList() << QVariantMap() << -1;
        bus.call(call, QDBus::NoBlock);
    }
    QApplication::alert(root_.get());
}

void QtMainWindow::applyCheck(bool checked) {
    notifyBox_->setChecked(checked);  // reported back by its toggled signal
}

void QtMainWindow::applyPlacement(const WindowPlacement& placement) {
    std::vector<WindowPlacement> workAreas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        workAreas.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    // Off every screen (one that has gone away): the window keeps its default place.
    if (!placementReachable(placement, workAreas)) return;
    root_->setGeometry(placement.x, placement.y, std::max(placement.width, kMinWidth),
                       std::max(placement.height, kMinHeight));
}

void QtMainWindow::placementChanged() {
    if (!root_ || (root_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect place = root_->geometry();
    setPlacementMirror({place.x(), place.y(), place.width(), place.height()});
}

void QtMainWindow::applyProducts(const std::shared_ptr<const ProductRows>& rows) {
    productModel_->setRows(rows);
}

bool QtMainWindow::flushAfter(std::chrono::milliseconds delay) {
    if (!productsTimer_) return false;
    if (!productsTimer_->isActive()) productsTimer_->start(static_cast<int>(delay.count()));
    return true;
}

Text QtMainWindow::executableFileName() {
    return executableName_;
}

int QtMainWindow::runMessageLoop() {
    return QApplication::exec();
}

}  // namespace jdsm
