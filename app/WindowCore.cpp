/*
 * Carries out the window core's shared side. Any thread may submit changes and product snapshots;
 * they queue under lock_ and are carried out on the window thread by flushPending. That happens at
 * once when the caller is the window thread, or else after the single wake-up posted by the first
 * change of a run. flushPending merges runs of appends, hands each change to the platform's apply
 * hooks, then shows the latest product snapshot no more often than kProductsGap allows. The
 * mirrors of control text, the check box and the placement are kept under the same lock, and a
 * change to a remembered value raises the saved-value event outside it.
 */
#include "app/WindowCore.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/ProductBoard.h"
#include "app/Version.h"
#include "text/CodePage.h"

namespace jdsm {

namespace {

constexpr size_t index(Control control) {
    return static_cast<size_t>(control);
}

bool isList(Control control) {
    return control == Control::ProvinceBox || control == Control::IntervalBox;
}

}  // namespace

const Text& WindowCore::aboutText() {
    // Built once, on the first call, from UTF-8 into the local code page; later calls return the
    // same object.
    static const Text text(codepage::utf8ToLocalString(std::string("京东库存监控 版本 ") + JDSM_VERSION));
    return text;
}

const Text& WindowCore::aboutTitle() {
    static const Text title(codepage::utf8ToLocalString("关于京东库存监控"));
    return title;
}

// A negative cap becomes 0, and the constructing thread is recorded as the window thread.
WindowCore::WindowCore(int32_t logLineCap, WindowThread thread)
    : logLineCap_(std::max(logLineCap, 0)),
      windowThreadModel_(thread),
      windowThread_(std::this_thread::get_id()) {}

void WindowCore::submit(Change change) {
    const bool here = onWindowThread();
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        pending_.push_back(std::move(change));
        // Under the lock that stopChanges takes: no wake-up once the window may be going.
        if (!here && !wakeQueued_ && waking_) wakeQueued_ = wakeWindowThread();
    }
    // flushPending takes lock_ itself, so it runs only after the block above has let go of it.
    if (here) flushPending();
}

void WindowCore::flushPending() {
    // flushLock_ keeps two flushes from interleaving their batches.
    std::lock_guard flushing(flushLock_);
    std::vector<Change> batch;
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        batch.swap(pending_);
        // Cleared together with the swap, so the next change queued from another thread posts a
        // fresh wake-up.
        wakeQueued_ = false;
    }
    // Once the widgets are gone the batch is dropped, not kept for later.
    if (!widgetsAlive()) return;
    for (size_t i = 0; i < batch.size();) {
        if (batch[i].kind != Change::Kind::Append) {
            apply(batch[i++]);
            continue;
        }
        // One insertion for a run of appends to the same box.
        Change joined = std::move(batch[i++]);
        // Appends "a" and "b" to LogBox, then "c" to IdBox, become "ab" to LogBox and "c" to
        // IdBox; any other change between two appends to one box ends the run, so order is kept.
        for (;
             i < batch.size() && batch[i].kind == Change::Kind::Append && batch[i].control == joined.control;
             ++i) {
            joined.text += batch[i].text;
        }
        apply(joined);
    }
    showProducts();
}

void WindowCore::showProducts() {
    // Under flushLock_, on the window thread.
    ProductSnapshot source;
    {
        std::lock_guard lock(lock_);
        if (!productsDue_ || stopped_) return;
        const auto now = std::chrono::steady_clock::now();
        // If the gap were 200 ms and the last showing 50 ms ago, the wait would be 150 ms, rounded
        // up to whole milliseconds.
        if (productsShownAt_ && now - *productsShownAt_ < kProductsGap) {
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(*productsShownAt_ + kProductsGap - now);
            // With the timer set, the snapshot stays due and the timer's flush shows it; if
            // flushAfter fails, the rows are shown now.
            if (flushAfter(wait)) return;
        }
        productsDue_ = false;
        productsShownAt_ = now;
        source = productsSource_;
    }
    // The snapshot is taken outside the core's lock: checks that end meanwhile may update the board.
    std::shared_ptr<const ProductRows> rows = source();
    // A null result leaves the rows shown before in place; productsDue_ is already cleared.
    if (!rows) return;
    {
        std::lock_guard lock(lock_);
        productsShown_ = rows;
        ++productSnapshots_;
    }
    applyProducts(rows);
}

void WindowCore::productsChanged(ProductSnapshot snapshot) {
    // A null snapshot function is ignored.
    if (!snapshot) return;
    const bool here = onWindowThread();
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        // Only the latest source is kept, so several changes before a flush cost one snapshot.
        productsSource_ = std::move(snapshot);
        productsDue_ = true;
        if (!here && !wakeQueued_ && waking_) wakeQueued_ = wakeWindowThread();
    }
    if (here) flushPending();
}

std::shared_ptr<const ProductRows> WindowCore::shownProducts() {
    std::lock_guard lock(lock_);
    // Before the first snapshot, callers get an empty list rather than null.
    if (!productsShown_) return std::make_shared<const ProductRows>();
    return productsShown_;
}

int64_t WindowCore::productSnapshotsShown() {
    std::lock_guard lock(lock_);
    return productSnapshots_;
}

void WindowCore::apply(const Change& change) {
    switch (change.kind) {
        case Change::Kind::SetText:
            applySetText(change.control, change.text);
            break;
        case Change::Kind::AddItem:
            applyAddItem(change.control, change.text);
            break;
        case Change::Kind::Select:
            applySelect(change.control, change.index);
            break;
        case Change::Kind::Append:
            applyAppend(change.control, change.text);
            break;
        case Change::Kind::Notify:
            applyNotify(change.text, change.extra);
            break;
        case Change::Kind::Run:
            // Posted tasks run on the window thread, in queue order with the other changes.
            change.task();
            break;
        case Change::Kind::Check:
            applyCheck(change.index != 0);
            break;
        case Change::Kind::Place:
            applyPlacement(change.place);
            break;
    }
}

bool WindowCore::changesCarriedOut() {
    std::lock_guard lock(lock_);
    return pending_.empty() && !productsDue_;
}

void WindowCore::setMirror(Control control, Text text) {
    bool remembered = false;
    {
        std::lock_guard lock(lock_);
        const size_t i = index(control);
        if (control == Control::LogBox) {
            logMirror_.assign(text.view());
        } else {
            // Only IdBox and ProvinceBox count as remembered values, and only an actual difference
            // raises the event; LogBox text goes into logMirror_ instead.
            remembered = (control == Control::IdBox || control == Control::ProvinceBox) && mirror_[i] != text;
            std::swap(mirror_[i], text);
        }
        // Drops the cached split so the next controlLines call splits the new text.
        lines_[i].reset();
    }
    if (remembered) raiseSavedValueChanged();
}

std::string WindowCore::appendedToLog(const Text& text) {
    std::lock_guard lock(lock_);
    // Every append makes the cached lines stale.
    lines_[index(Control::LogBox)].reset();
    return logMirror_.append(text.view(), static_cast<size_t>(logLineCap_));
}

void WindowCore::setNotifyChecked(bool checked) {
    {
        std::lock_guard lock(lock_);
        // Setting the same value raises nothing.
        if (notifyChecked_ == checked) return;
        notifyChecked_ = checked;
    }
    raiseSavedValueChanged();
}

void WindowCore::setPlacementMirror(const WindowPlacement& placement) {
    {
        std::lock_guard lock(lock_);
        if (placement_ == placement) return;
        placement_ = placement;
    }
    raiseSavedValueChanged();
}

void WindowCore::stopWaking() {
    // Changes still queue after this, but no thread posts a wake-up; only a flush on the window
    // thread carries them out.
    std::lock_guard lock(lock_);
    waking_ = false;
}

bool WindowCore::stopChanges() {
    std::lock_guard lock(lock_);
    // True only the first time. Queued changes and any due snapshot are thrown away, and submit,
    // flushPending and productsChanged do nothing afterwards.
    if (stopped_) return false;
    stopped_ = true;
    pending_.clear();
    productsDue_ = false;
    return true;
}

Text WindowCore::controlText(Control control) {
    std::lock_guard lock(lock_);
    if (control == Control::LogBox) return Text(logMirror_.view());
    return mirror_[index(control)];
}

std::shared_ptr<const TextList> WindowCore::controlLines(Control control) {
    std::lock_guard lock(lock_);
    const size_t i = index(control);
    if (!lines_[i]) {
        const std::string_view text = control == Control::LogBox ? logMirror_.view() : mirror_[i].view();
        // Split on CRLF and cached until the text next changes.
        lines_[i] = std::make_shared<const TextList>(split(text, "\r\n"));
    }
    return lines_[i];
}

bool WindowCore::isChecked(Control control) {
    std::lock_guard lock(lock_);
    // Only NotifyBox can read as checked; any other control reads false.
    return control == Control::NotifyBox && notifyChecked_;
}

void WindowCore::setChecked(Control control, bool checked) {
    // Any control other than NotifyBox is ignored.
    if (control == Control::NotifyBox) submit({Change::Kind::Check, control, {}, checked ? 1 : 0});
}

std::optional<WindowPlacement> WindowCore::placement() {
    std::lock_guard lock(lock_);
    return placement_;
}

void WindowCore::setPlacement(const WindowPlacement& placement) {
    submit({Change::Kind::Place, Control::MainWindow, {}, 0, {}, {}, placement});
}

void WindowCore::setControlText(Control control, const Text& text) {
    submit({Change::Kind::SetText, control, text});
}

void WindowCore::addListItem(Control control, const Text& text) {
    // Only the two lists take items and selections; requests for other controls are dropped.
    if (isList(control)) submit({Change::Kind::AddItem, control, text});
}

void WindowCore::setCurrentSelection(Control control, int32_t index) {
    if (isList(control)) submit({Change::Kind::Select, control, {}, index});
}

void WindowCore::appendToEdit(Control control, const Text& text) {
    // Appends are accepted only for LogBox and IdBox.
    if (control == Control::LogBox || control == Control::IdBox)
        submit({Change::Kind::Append, control, text});
}

void WindowCore::notify(const Text& title, const Text& message) {
    submit({Change::Kind::Notify, Control::MainWindow, title, 0, message});
}

void WindowCore::post(std::function<void()> task) {
    if (task) submit({Change::Kind::Run, Control::MainWindow, {}, 0, {}, std::move(task)});
}

}  // namespace jdsm
