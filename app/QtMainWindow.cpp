#include "app/QtMainWindow.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <functional>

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

// Calls back whenever the window it watches changes its size.
class ResizeWatcher final : public QObject {
  public:
    ResizeWatcher(QWidget* watched, std::function<void(int, int)> resized)
        : QObject(watched), resized_(std::move(resized)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* widget = static_cast<QWidget*>(watched);
            resized_(widget->width(), widget->height());
        }
        return false;
    }

  private:
    std::function<void(int, int)> resized_;
};

// The window's smallest size, and the size it opens with.
constexpr int kMinWidth = 396;
constexpr int kMinHeight = 259;

}  // namespace

QtMainWindow::QtMainWindow(Events events, int32_t logLineCap)
    : events_(std::move(events)), logLineCap_(logLineCap), windowThread_(std::this_thread::get_id()) {
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    executableName_ = toLocal(exe);

    // Client-area geometry as on the window form at its smallest; a larger window gives the two boxes
    // the room it has beyond that.
    root_ = std::make_unique<QWidget>();
    root_->setGeometry(50, 50, kMinWidth, kMinHeight);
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
    logBox_->setMaximumBlockCount(logLineCap_ + 1);  // the block after the last line break is empty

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
    notifyBox_->setGeometry(250, 4, 60, 24);
    notifyBox_->setChecked(true);

    statusLine_ = new QLabel(root_.get());
    statusLine_->setObjectName(formName(Control::StatusLine));
    statusLine_->setGeometry(3, 230, 384, 24);
    statusLine_->setTextFormat(Qt::PlainText);
    layOut(root_->width(), root_->height());
    new ResizeWatcher(root_.get(), [this](int width, int height) { layOut(width, height); });

    mirror_[static_cast<size_t>(Control::ToggleButton)] = toLocal(toggleButton_->text());
    mirror_[static_cast<size_t>(Control::ProvinceLabel)] = toLocal(provinceLabel_->text());
    mirror_[static_cast<size_t>(Control::NotifyBox)] = toLocal(notifyBox_->text());

    QObject::connect(toggleButton_, &QPushButton::clicked, root_.get(), [this] {
        if (events_.toggleClicked) events_.toggleClicked();
    });
    // `activated` comes only from the user's pick, never from setCurrentIndex.
    QObject::connect(provinceBox_, &QComboBox::activated, root_.get(), [this] {
        if (events_.provinceSelected) events_.provinceSelected();
    });
    QObject::connect(provinceBox_, &QComboBox::currentTextChanged, root_.get(),
                     [this](const QString& text) { setMirror(Control::ProvinceBox, toLocal(text)); });
    QObject::connect(notifyBox_, &QCheckBox::toggled, root_.get(), [this](bool checked) {
        std::lock_guard lock(lock_);
        notifyChecked_ = checked;
    });
    QObject::connect(idBox_, &QPlainTextEdit::textChanged, root_.get(),
                     [this] { setMirror(Control::IdBox, toLocal(idBox_->toPlainText())); });

    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        auto* wake = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, root_.get());
        // Changes from other threads are carried out at most every kFlushGapMs: the log lines of a
        // pass then arrive in a few batches, each one repaint, rather than one repaint per line.
        flushTimer_ = new QTimer(root_.get());
        flushTimer_->setSingleShot(true);
        QObject::connect(flushTimer_, &QTimer::timeout, root_.get(), [this] { flushPending(); });
        QObject::connect(wake, &QSocketNotifier::activated, root_.get(), [this] {
            uint64_t count = 0;
            (void)!read(wakeFd_, &count, sizeof count);
            const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : kFlushGapMs;
            if (since >= kFlushGapMs) {
                flushPending();
            } else if (!flushTimer_->isActive()) {
                flushTimer_->start(static_cast<int>(kFlushGapMs - since));
            }
        });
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

void QtMainWindow::detach() {
    {
        std::lock_guard lock(lock_);
        if (detached_) return;
        detached_ = true;
        pending_.clear();
    }
    // From here on nothing is queued for the widgets. They must not call back into this object while
    // they are being torn down.
    for (QObject* control :
         std::initializer_list<QObject*>{toggleButton_, provinceBox_, idBox_, notifyBox_}) {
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
}

void QtMainWindow::layOut(int width, int height) {
    const int boxHeight = 192 + (height - kMinHeight);
    idBox_->setGeometry(3, 36, 144, boxHeight);
    logBox_->setGeometry(155, 36, 232 + (width - kMinWidth), boxHeight);
    statusLine_->setGeometry(3, 36 + boxHeight + 2, width - 12, 21);
}

void QtMainWindow::submit(Change change) {
    {
        std::lock_guard lock(lock_);
        if (detached_) return;
        pending_.push_back(std::move(change));
        if (!onWindowThread() && !flushQueued_ && wakeFd_ >= 0) {
            // Under the lock that detach takes: no wake-up once the descriptor may be closing.
            flushQueued_ = true;
            const uint64_t one = 1;
            (void)!write(wakeFd_, &one, sizeof one);
        }
    }
    if (onWindowThread()) flushPending();
}

void QtMainWindow::flushPending() {
    sinceFlush_.start();
    std::vector<Change> batch;
    {
        std::lock_guard lock(lock_);
        if (detached_) return;
        batch.swap(pending_);
        flushQueued_ = false;
    }
    for (size_t i = 0; i < batch.size();) {
        if (batch[i].kind != Change::Kind::Append) {
            apply(batch[i++]);
            continue;
        }
        // One insertion for a run of appends to the same box.
        Change joined = std::move(batch[i++]);
        for (;
             i < batch.size() && batch[i].kind == Change::Kind::Append && batch[i].control == joined.control;
             ++i) {
            joined.text += batch[i].text;
        }
        apply(joined);
    }
}

void QtMainWindow::apply(const Change& change) {
    switch (change.kind) {
        case Change::Kind::SetText:
            applySetText(change.control, change.text);
            break;
        case Change::Kind::AddItem:
            provinceBox_->addItem(toQString(change.text));
            break;
        case Change::Kind::Select:
            provinceBox_->setCurrentIndex(change.index);
            break;
        case Change::Kind::Append:
            applyAppend(change.control, change.text);
            break;
        case Change::Kind::Notify:
            applyNotify(change.text, change.extra);
            break;
        case Change::Kind::Run:
            change.task();
            break;
    }
}

void QtMainWindow::setMirror(Control control, Text text) {
    std::lock_guard lock(lock_);
    const auto i = static_cast<size_t>(control);
    if (control == Control::LogBox) {
        logMirror_.assign(text.view());
    } else {
        std::swap(mirror_[i], text);
    }
    lines_[i].reset();
}

Text QtMainWindow::controlText(Control control) {
    std::lock_guard lock(lock_);
    if (control == Control::LogBox) return Text(logMirror_.view());
    return mirror_[static_cast<size_t>(control)];
}

std::shared_ptr<const TextList> QtMainWindow::controlLines(Control control) {
    std::lock_guard lock(lock_);
    const auto i = static_cast<size_t>(control);
    if (!lines_[i]) {
        const std::string_view text = control == Control::LogBox ? logMirror_.view() : mirror_[i].view();
        lines_[i] = std::make_shared<const TextList>(split(text, "\r\n"));
    }
    return lines_[i];
}

void QtMainWindow::setControlText(Control control, const Text& text) {
    submit({Change::Kind::SetText, control, text});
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
        case Control::ProvinceBox:
            provinceBox_->setCurrentText(s);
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

void QtMainWindow::addListItem(Control control, const Text& text) {
    if (control == Control::ProvinceBox) submit({Change::Kind::AddItem, control, text});
}

void QtMainWindow::setCurrentSelection(Control control, int32_t index) {
    if (control == Control::ProvinceBox) submit({Change::Kind::Select, control, {}, index});
}

void QtMainWindow::appendToEdit(Control control, const Text& text) {
    if (control == Control::LogBox || control == Control::IdBox)
        submit({Change::Kind::Append, control, text});
}

void QtMainWindow::applyAppend(Control control, const Text& text) {
    QPlainTextEdit* box = control == Control::LogBox ? logBox_ : idBox_;
    const QString s = toQString(text);
    box->moveCursor(QTextCursor::End);
    box->insertPlainText(s);
    box->ensureCursorVisible();
    if (control == Control::LogBox) {
        const Text local = toLocal(s);
        std::lock_guard lock(lock_);
        // The mirror keeps at most logLineCap_ CR LF: the rule QPlainTextEdit applies with a maximum block
        // count of logLineCap_ + 1.
        logMirror_.append(local.view(), static_cast<size_t>(std::max(logLineCap_, 0)));
        lines_[static_cast<size_t>(Control::LogBox)].reset();
    }
}

bool QtMainWindow::isChecked(Control control) {
    std::lock_guard lock(lock_);
    return control == Control::NotifyBox && notifyChecked_;
}

void QtMainWindow::notify(const Text& title, const Text& message) {
    submit({Change::Kind::Notify, Control::MainWindow, title, 0, message});
}

void QtMainWindow::post(std::function<void()> task) {
    if (task) submit({Change::Kind::Run, Control::MainWindow, {}, 0, {}, std::move(task)});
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

Text QtMainWindow::executableFileName() {
    return executableName_;
}

int QtMainWindow::runMessageLoop() {
    return QApplication::exec();
}

}  // namespace jdsm
