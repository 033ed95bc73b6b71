#pragma once
// The monitor: its state, its memory of announced products, and the seams through which it reaches the
// desktop and the network. One object owns them all; the composition root (main) builds it from the
// platform's adapters, a test from fakes. The window handlers, the monitoring loop and the product
// check reach everything through it.
//
//     Monitor monitor({.requests = engine, .opener = opener, .endpoints = Endpoints::allAt(host)});
//     monitor.attachWindow(window);
//     monitor.onWindowCreated();

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/ActivityRegistry.h"
#include "app/Announcements.h"
#include "app/CheckContext.h"
#include "app/Endpoints.h"
#include "app/Health.h"
#include "app/ProductBoard.h"
#include "app/ShopWaits.h"
#include "app/StateKeeper.h"
#include "app/UrlOpener.h"
#include "app/WindowOps.h"
#include "app/WorkerPool.h"
#include "http/RequestEngine.h"
#include "text/Text.h"
#include "text/TimeRandom.h"

namespace jdsm {

// The loop's wait between two passes; tests swap in one that does not sleep.
using PassWait = std::function<void(std::chrono::milliseconds)>;
// Told when a pass begins, with the moment it was due; benchmarks watch the cadence through it.
using PassObserver = std::function<void(std::chrono::steady_clock::time_point due)>;

// What the monitor talks to besides its window.
struct MonitorSeams {
    std::shared_ptr<RequestEngine> requests;  // the shop's endpoints are reached through it
    std::shared_ptr<UrlOpener> opener;        // hands announced links to the browser
    Endpoints endpoints;
    LocalClock clock;  // the time that starts each log line; empty: the local wall clock
    WaitSeams waits;   // the clocks and the randomness of the shop's waits; empty: the real ones
    // Where what the user left in the window is kept between runs; empty: nowhere (nothing is read or
    // written).
    std::shared_ptr<StateFile> stateFile;
};

class Monitor final : public CheckContext {
  public:
    explicit Monitor(MonitorSeams seams);
    // Stops monitoring and waits until every thread the monitor started has ended.
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // --- the state ------------------------------------------------------------------------------------

    // 1 while monitoring runs; one word, only ever loaded and stored whole.
    std::atomic<int32_t> gMonitoring{0};
    SharedText gAreaCode;      // area code of the province picked last; empty until the user picks one
    SharedText gClientCookie;  // cookie of the affiliate requests
    // Window thread only.
    TextList ProvinceNames;
    TextList AreaCodes;  // parallel to ProvinceNames
    AnnouncementMemory announcements;
    // How the shop has answered since monitoring started; the window's status line shows it.
    HealthTracker health;
    // Which endpoints the shop asked to wait, and until when; it outlives pauses, as the shop's memory does.
    ShopWaits waits;
    // What the latest check of each line found; the window's table of products shows it.
    const std::shared_ptr<ProductBoard> products = std::make_shared<ProductBoard>();

    // --- the seams ------------------------------------------------------------------------------------

    // The window is made after the monitor (its events call the monitor's handlers) and attached before
    // it is created; a window detached at exit may still be called by a check that exit gave up on.
    void attachWindow(WindowOps* window) { window_ = window; }
    WindowOps* window() const override { return window_; }
    RequestEngine& requests() const override { return *seams_.requests; }
    UrlOpener& opener() const { return *seams_.opener; }
    const Endpoints& endpoints() const override { return seams_.endpoints; }
    // The time text of a log line, read now.
    Text logTime() const override;
    // The clock reading behind it.
    LocalTime now() const override;
    void appendLog(const Text& line) const override;
    // Hands a link to the browser from the window thread, behind the window changes asked for before and
    // ahead of those asked for after (a log line); returns at once. The desktop's shell may take seconds
    // and wants a thread of its own kind (on Windows one with COM and a message loop), never the request
    // engine's thread a check goes on from. Without a window (exit has begun) the link is dropped.
    void openInBrowser(const Text& link) const override;
    // Updates the product's row, and tells the window when the board had nothing new for it yet.
    void productChecked(int32_t lineNumber, const ProductOutcome& outcome) override;

    // --- the loop's helpers (tests and benchmarks replace the routine and the wait) --------------------

    // The check of one line, when a test gives one that ends when it returns; empty: the product check.
    WorkerRoutine worker;
    PassWait passWait;        // empty: the steady clock, cut short by a toggle or by exit
    PassObserver passBegins;  // empty: nobody watches
    ActivityRegistry& activities() const { return *activities_; }
    WorkerPool& workers() const { return *workers_; }
    // A pool with other limits (tests); only before monitoring starts.
    void setWorkerLimits(WorkerPool::Limits limits) {
        workers_ = std::make_unique<WorkerPool>(activities_, limits);
    }
    // True once exit has begun: requests fail at once from then on, and their empty replies mean nothing.
    bool exitBegun() const override { return activities_->closed(); }
    Text areaCode() const override { return gAreaCode.load(); }
    SharedText& clientCookie() override { return gClientCookie; }
    HealthTracker& replyHealth() override { return health; }
    ShopWaits& shopWaits() override { return waits; }
    AnnouncementMemory& announcementMemory() override { return announcements; }
    // The start number of the latest start or pause.
    uint64_t startNumber() const { return startCount_.load(); }

    // --- window handlers (window thread) --------------------------------------------------------------

    // Fills the province list, selects its first item, sets up the announcement memory, stores the
    // client cookie and captions the window with the executable's file name; then puts back what the
    // user left in the window last time (the IDs, the province picked, 通知, the window's place).
    void onWindowCreated();
    // Stores the area code of the province the user picked.
    void onProvinceSelected();
    // A value remembered between runs changed in the window (the window core raises it).
    void onSavedValueChanged();
    // What is remembered between runs; nullptr when nothing is.
    StateKeeper* savedState() const { return keeper_.get(); }
    // The button's caption decides: "start" starts a new monitoring loop, anything else pauses.
    void onToggleClicked();
    // Takes the pass interval the user picked in 间隔.
    void onIntervalSelected();

    // --- the pass interval (1 s unless set) -------------------------------------------------------------

    // The time from one pass to the next; any thread. A change takes effect from the next pass.
    std::chrono::seconds passInterval() const { return std::chrono::seconds(passIntervalSeconds_.load()); }
    // Sets it and selects the item of 间隔 that shows it, raising no event (any thread, once the window
    // was created; before, the list shows it when it is filled). Only the intervals the list offers
    // (kIntervalTable) are taken; any other is ignored.
    void setPassInterval(std::chrono::seconds interval);
    // Opens the product's page in the browser (the user double-clicked its row in the table).
    void onProductActivated(const Text& productId);

    // --- monitoring loop (its own thread) -------------------------------------------------------------

    // Counts the lines of the ID box once, then once a pass interval, on a steady beat, hands one check per
    // line to the worker pool while monitoring runs (a line whose previous check is still in flight is
    // skipped in that pass). `startNumber` is the start number onToggleClicked drew for this loop: a loop
    // whose number is no longer the latest (a pause or a newer start came first) never dispatches.
    void monitorLoop(uint64_t startNumber);

    // --- exit -----------------------------------------------------------------------------------------

    // Ends monitoring, stops the reset timer, drops the queued checks, refuses new threads, stops the
    // requests under way and waits until the loops, the checks, the workers and timer callbacks have
    // ended or the deadline has passed. True when nothing runs any more; false leaves the stragglers running,
    // and the caller must then keep the monitor and the window alive.
    bool stop(std::chrono::steady_clock::time_point deadline);
    // Releases what the state holds: the texts, the announcement table, the province arrays, the timer.
    // Safe while a check that exit gave up on still runs.
    void releaseGlobals();

  private:
    // Puts back the saved state, and from then on saves it when it changes (window thread).
    void restoreSavedState();
    // The state to save, as the window shows it now (any thread).
    SavedState currentSavedState() const;
    // The board has something the window's table has not shown yet.
    void productsChanged() const;

    MonitorSeams seams_;
    std::unique_ptr<StateKeeper> keeper_;
    WindowOps* window_ = nullptr;
    std::shared_ptr<ActivityRegistry> activities_ = ActivityRegistry::make();
    // Runs the checks of all loops: at most one in flight per line, on a bounded number of threads.
    std::unique_ptr<WorkerPool> workers_;

    // Each start and each pause draws a new start number under toggleLock_; a loop dispatches only while
    // gMonitoring is 1 and the start number it was given is still the latest.
    std::mutex toggleLock_;
    std::condition_variable toggled_;
    std::atomic<uint64_t> startCount_{0};
    std::atomic<int64_t> passIntervalSeconds_{1};
    std::atomic<bool> intervalListFilled_{false};
};

// The built-in province table: UTF-8 province names and their area codes, in list order.
struct ProvinceRow {
    std::string_view name;
    std::string_view areaCode;
};
extern const std::array<ProvinceRow, 31> kProvinceTable;

// The pass intervals 间隔 offers: UTF-8 item texts and their intervals, in list order; the first is the
// default.
struct IntervalRow {
    std::string_view name;
    std::chrono::seconds interval;
};
extern const std::array<IntervalRow, 6> kIntervalTable;

// The fixed client cookie of the affiliate requests.
inline constexpr std::string_view kFixedClientCookie =
    "client_type=android;app_id=161;login_mode=2;jxjpin=jd_WbQnKqZRtXsa;"
    "tgt=Zr8kWq3Lm_Tf2Hc9Vy5Pn_Bd4Gx7Jw1Ks6Qe0Ua_Ri3Yo8Ct2Mv5Nh9Fz_Lb4Xp7Dg1Sj6Ew0Ka_Tq3Hy8Rc2Pm5Vn9Wf_Ub;"
    "qwd_chn=99;qwd_schn=1";

// The button's captions in code page 936: 开始监控 (stopped) and 暂停监控 (running).
const Text& captionStart();
const Text& captionPause();

}  // namespace jdsm
