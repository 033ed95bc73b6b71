#include "app/Monitor.h"

#include <utility>

#include "app/ProductCheck.h"
#include "app/ProductId.h"
#include "text/CodePage.h"
#include "text/Encoding.h"

namespace jdsm {

using namespace std::chrono_literals;

namespace {

// How much of a one-second pass its checks are spread over (a longer pass spreads them in proportion), and
// the least wait worth sleeping for between them (shorter ones are taken together).
constexpr std::chrono::steady_clock::duration kDispatchSpread = 900ms;
constexpr std::chrono::steady_clock::duration kDispatchBatch = 5ms;
// A shorter list is handed out at once: so few checks make no burst, and their log lines then reach
// the window in one batch a pass rather than in one repaint every 100 ms.
constexpr int32_t kSpreadFrom = 100;

}  // namespace

Monitor::Monitor(MonitorSeams seams)
    : waits(seams.waits), seams_(std::move(seams)), workers_(std::make_unique<WorkerPool>(activities_)) {
    if (seams_.stateFile) keeper_ = std::make_unique<StateKeeper>(seams_.stateFile);
}

Monitor::~Monitor() {
    stop(std::chrono::steady_clock::now());
    // Whatever still runs reaches into this object; it ends soon, since its requests fail from now on.
    workers_->waitIdle(std::chrono::steady_clock::now() + std::chrono::hours(24));
    activities_->waitIdle();
}

Text Monitor::logTime() const {
    return seams_.clock ? logTimeText(seams_.clock) : logTimeText();
}

LocalTime Monitor::now() const {
    return seams_.clock ? seams_.clock() : systemLocalTime();
}

void Monitor::appendLog(const Text& line) const {
    if (WindowOps* window = window_) window->appendToEdit(Control::LogBox, line);
}

void Monitor::openInBrowser(const Text& link) const {
    if (WindowOps* window = window_) window->post([opener = seams_.opener, link] { opener->openUrl(link); });
}

void Monitor::productChecked(int32_t lineNumber, const ProductOutcome& outcome) {
    if (products->update(lineNumber, outcome, now())) productsChanged();
}

void Monitor::productsChanged() const {
    if (WindowOps* window = window_)
        window->productsChanged([board = products] { return board->snapshot(); });
}

void Monitor::onProductActivated(const Text& productId) {
    // Only a line that names a product has a page.
    if (productId.empty() || !isUsableProductId(productId)) return;
    openInBrowser(endpoints().product + "/" + percentEncode(productId) + ".html");
}

void Monitor::onWindowCreated() {
    TextList names, codes;
    for (const ProvinceRow& row : kProvinceTable) {
        names.emplace_back(codepage::utf8ToLocalString(row.name));
        codes.emplace_back(row.areaCode);
    }
    ProvinceNames = std::move(names);
    AreaCodes = std::move(codes);

    for (const Text& name : ProvinceNames)
        window_->addListItem(Control::ProvinceBox, name);
    window_->setCurrentSelection(Control::ProvinceBox, 0);
    for (const IntervalRow& row : kIntervalTable)
        window_->addListItem(Control::IntervalBox, utf8ToLocal(row.name));
    intervalListFilled_ = true;
    setPassInterval(passInterval());
    announcements.setUp(activities_);
    gClientCookie.store(Text(kFixedClientCookie));
    window_->setControlText(Control::MainWindow, window_->executableFileName());
    restoreSavedState();
}

void Monitor::restoreSavedState() {
    if (!keeper_) return;
    const StateKeeper::Loaded loaded = keeper_->load();
    if (!loaded.notice.empty()) window_->setControlText(Control::StatusLine, loaded.notice);
    if (const std::optional<SavedState>& state = loaded.state) {
        window_->setControlText(Control::IdBox, state->ids);
        // By its name, or, should the list name it otherwise, by its area code: selected, and its area
        // code the current one, as if the user had picked it.
        size_t row = ProvinceNames.size();
        for (size_t i = 0; i < ProvinceNames.size() && row == ProvinceNames.size(); ++i)
            if (!state->province.empty() && ProvinceNames[i] == state->province) row = i;
        for (size_t i = 0; i < AreaCodes.size() && row == AreaCodes.size(); ++i)
            if (!state->areaCode.empty() && AreaCodes[i] == state->areaCode) row = i;
        if (row < ProvinceNames.size()) {
            window_->setCurrentSelection(Control::ProvinceBox, static_cast<int32_t>(row));
            gAreaCode.store(AreaCodes[row]);
        }
        window_->setChecked(Control::NotifyBox, state->notify);
        if (state->window) window_->setPlacement(*state->window);
        setPassInterval(std::chrono::seconds(state->intervalSeconds));
    }
    keeper_->start(*activities_, [this] { return currentSavedState(); });
}

SavedState Monitor::currentSavedState() const {
    SavedState state;
    WindowOps* window = window_;
    if (!window) return state;
    state.ids = window->controlText(Control::IdBox);
    // The province picked is the one whose code is current: the first item the list shows at start
    // is no pick.
    state.areaCode = gAreaCode.load();
    for (const ProvinceRow& row : kProvinceTable) {
        if (!state.areaCode.empty() && state.areaCode == row.areaCode) {
            state.province = utf8ToLocal(row.name);
            break;
        }
    }
    state.notify = window->isChecked(Control::NotifyBox);
    state.window = window->placement();
    state.intervalSeconds = static_cast<int32_t>(passInterval().count());
    return state;
}

void Monitor::onSavedValueChanged() {
    if (keeper_) keeper_->changed();
}

void Monitor::onProvinceSelected() {
    for (size_t i = 0; i < ProvinceNames.size(); ++i) {
        if (window_->controlText(Control::ProvinceBox) == ProvinceNames[i]) {
            gAreaCode.store(AreaCodes[i]);
            // A pick of the item already shown changes no text in the window, but it is a pick to keep.
            onSavedValueChanged();
            return;
        }
    }
}

void Monitor::onIntervalSelected() {
    const Text picked = window_->controlText(Control::IntervalBox);
    for (const IntervalRow& row : kIntervalTable) {
        if (picked == codepage::utf8ToLocalString(row.name)) {
            passIntervalSeconds_.store(row.interval.count());
            onSavedValueChanged();
            return;
        }
    }
}

void Monitor::setPassInterval(std::chrono::seconds interval) {
    for (size_t i = 0; i < kIntervalTable.size(); ++i) {
        if (kIntervalTable[i].interval != interval) continue;
        passIntervalSeconds_.store(interval.count());
        if (intervalListFilled_ && window_)
            window_->setCurrentSelection(Control::IntervalBox, static_cast<int32_t>(i));
        return;
    }
}

void Monitor::onToggleClicked() {
    if (window_->controlText(Control::ToggleButton) == captionStart()) {
        uint64_t startNumber;
        {
            std::lock_guard lock(toggleLock_);
            startNumber = startCount_.load() + 1;
            startCount_.store(startNumber);
        }
        toggled_.notify_all();  // a loop still asleep from an earlier start ends now
        // A thread that cannot be started goes unreported; the caption changes all the same.
        activities_->spawn([this, startNumber] { monitorLoop(startNumber); });
        window_->setControlText(Control::ToggleButton, captionPause());
    } else {
        window_->setControlText(Control::ToggleButton, captionStart());
        {
            std::lock_guard lock(toggleLock_);
            gMonitoring.store(0);
            startCount_.store(startCount_.load() + 1);
        }
        toggled_.notify_all();
    }
}

void Monitor::monitorLoop(uint64_t startNumber) {
    {
        // Under the toggle lock so that a pause clicked before this thread got here wins.
        std::lock_guard lock(toggleLock_);
        if (startCount_.load() != startNumber) return;
        gMonitoring.store(1);
    }
    const auto lineCount = static_cast<int32_t>(window_->controlLines(Control::IdBox)->size());
    health.reset();
    const auto current = [&] { return gMonitoring.load() == 1 && startCount_.load() == startNumber; };
    const auto routine = std::make_shared<const CheckRoutine>(
        worker ? endsOnReturn(worker) : CheckRoutine([this](int32_t line, std::function<void()> done) {
            startCheck(*this, line, std::move(done));
        }));
    // Passes keep to a fixed beat of the pass interval from the start: the time a pass takes does not push
    // the later ones back. After a hold-up of more than a pass (a suspended machine) the beat starts anew
    // rather than running the missed passes back to back.
    auto due = std::chrono::steady_clock::now();
    Text shownStatus;
    while (current()) {
        const std::chrono::steady_clock::duration interval = passInterval();
        if (passBegins) passBegins(due);
        health.passBegins(lineCount, workers_->counts().completed);
        // The list as it reads now: lines that name no product are never sent, and the user sees
        // which.
        const std::shared_ptr<const TextList> lines = window_->controlLines(Control::IdBox);
        const UnusableLines unusable = findUnusableLines(*lines);
        health.setUnusableLines(unusable.count, unusable.lastLine);
        health.setLongestWait(waits.longestRemaining());
        // One row per line of the list as it reads now.
        if (products->follow(*lines)) productsChanged();
        // Set only when it says something new: each setting costs the window a layout and a repaint.
        if (Text status = health.statusText(); status != shownStatus) {
            window_->setControlText(Control::StatusLine, status);
            shownStatus = std::move(status);
        }
        for (int32_t line = 1; line <= lineCount && current(); ++line) {
            // The checks of a pass are spread over most of it rather than all started at its beat: each
            // line is still checked once a pass, but the shop sees a steady stream instead of a burst,
            // and the checks in flight, with their connections, are about halved.
            if (!passWait && lineCount >= kSpreadFrom) {
                const auto slot = due + kDispatchSpread * (interval / 1s) * (line - 1) / lineCount;
                if (slot - std::chrono::steady_clock::now() > kDispatchBatch) {
                    std::unique_lock lock(toggleLock_);
                    toggled_.wait_until(lock, slot, [&] { return startCount_.load() != startNumber; });
                }
            }
            // A line whose previous check is still in flight, or that the pool cannot take (exit has
            // begun), goes without a check in this pass.
            if (current()) workers_->submit(line, routine);
        }
        if (passWait) {
            passWait(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
            due = std::chrono::steady_clock::now();
            continue;
        }
        due += interval;
        const auto now = std::chrono::steady_clock::now();
        if (due < now) due = now;
        std::unique_lock lock(toggleLock_);
        toggled_.wait_until(lock, due, [&] { return startCount_.load() != startNumber; });
    }
}

bool Monitor::stop(std::chrono::steady_clock::time_point deadline) {
    // The last save, of the window as the user left it, before anything it reads goes.
    const bool saved = !keeper_ || keeper_->finish(deadline);
    {
        std::lock_guard lock(toggleLock_);
        gMonitoring.store(0);
        startCount_.store(startCount_.load() + 1);
    }
    toggled_.notify_all();
    announcements.stopTimer();
    workers_->close();
    activities_->close();
    // Checks blocked on a slow shop end now rather than at their time-outs, and none asks anew.
    if (seams_.requests) seams_.requests->stop();
    // The checks in flight end at once now (their requests fail); the threads then leave.
    const bool checksEnded = workers_->waitIdle(deadline);
    return activities_->waitIdle(deadline) && checksEnded && saved;
}

void Monitor::releaseGlobals() {
    gAreaCode.store({});
    gClientCookie.store({});
    announcements.release();
    ProvinceNames.clear();
    AreaCodes.clear();
}

const std::array<IntervalRow, 6> kIntervalTable = {{
    {"1秒", 1s},
    {"2秒", 2s},
    {"5秒", 5s},
    {"10秒", 10s},
    {"30秒", 30s},
    {"1分钟", 60s},
}};

const std::array<ProvinceRow, 31> kProvinceTable = {{
    {"北京", "1_72_2799_0"},         {"上海", "2_2815_51975_0"},      {"天津", "3_51035_55896_0"},
    {"重庆", "4_113_9786_0"},        {"河北", "5_142_143_5008"},      {"山西", "6_303_304_36864"},
    {"河南", "7_412_415_47057"},     {"辽宁", "8_560_567_52113"},     {"吉林", "9_639_640_39035"},
    {"黑龙江", "10_727_728_10680"},  {"内蒙古", "11_799_801_32705"},  {"江苏", "12_904_905_50596"},
    {"山东", "13_2900_2908_25810"},  {"安徽", "14_1151_1153_19348"},  {"浙江", "15_1158_1224_46473"},
    {"福建", "16_1303_1305_48922"},  {"湖北", "17_1432_1435_45254"},  {"湖南", "18_1482_1485_49015"},
    {"广东", "19_1601_3633_0"},      {"广西", "20_3168_3169_12663"},  {"江西", "21_1827_1828_40900"},
    {"四川", "22_2103_2105_28036"},  {"海南", "23_3690_3693_53695"},  {"贵州", "24_2144_2145_21158"},
    {"云南", "25_4108_6823_11403"},  {"西藏", "26_3970_3972_12233"},  {"陕西", "27_2376_50230_53672"},
    {"甘肃", "28_2487_59294_59295"}, {"青海", "29_2580_21654_52769"}, {"宁夏", "30_2628_21651_51877"},
    {"新疆", "31_2652_36685_52685"},
}};

const Text& captionStart() {
    static const Text caption = codepage::utf8ToLocalString("开始监控");
    return caption;
}

const Text& captionPause() {
    static const Text caption = codepage::utf8ToLocalString("暂停监控");
    return caption;
}

}  // namespace jdsm
