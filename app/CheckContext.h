#pragma once
// What a product check needs of the monitor that runs it: the list, the shop, the state the checks share,
// and where their outcomes go. The monitor provides it (Monitor.h); a check knows nothing else of it.

#include "app/Announcements.h"
#include "app/Endpoints.h"
#include "app/Health.h"
#include "app/SharedText.h"
#include "app/ShopWaits.h"
#include "app/WindowOps.h"
#include "http/RequestEngine.h"
#include "text/Text.h"
#include "text/TimeRandom.h"

namespace jdsm {

// Where a check of one line of the ID box ended, for the window's table of products.
enum class ProductState : int32_t {
    Unchecked,    // no check of the line has ended yet
    InStock,      // 有货
    OutOfStock,   // 无货
    Delisted,     // 下架
    RiskControl,  // 风控: the shop's risk control answered instead
    Failed,       // 失败: no usable reply
    Invalid,      // 无效: the line names no product, nothing was sent
    Waiting,      // 等待: the shop asked the client to wait, nothing was sent
};

// What a check found out, in code page 936; a field it never got to stays empty.
struct ProductOutcome {
    ProductState state = ProductState::Unchecked;
    Text productId;  // the line as the check read it, normalized
    Text name;       // the product's name out of its page title
    Text price;      // the shop's price in the picked province
};

class CheckContext {
  public:
    // The window whose ID box the check reads; nullptr once exit has detached it.
    virtual WindowOps* window() const = 0;
    virtual const Endpoints& endpoints() const = 0;
    virtual RequestEngine& requests() const = 0;
    // True once exit has begun: requests fail at once from then on, and their empty replies mean nothing.
    virtual bool exitBegun() const = 0;
    // The area code of the province picked last.
    virtual Text areaCode() const = 0;
    // The cookie of the affiliate requests, which their replies rewrite.
    virtual SharedText& clientCookie() = 0;
    // Where each reply's kind is counted for the status line.
    virtual HealthTracker& replyHealth() = 0;
    // Which endpoints the shop asked to wait: a check sends nothing to one while it waits.
    virtual ShopWaits& shopWaits() = 0;
    virtual AnnouncementMemory& announcementMemory() = 0;
    // The clock reading, and the time text of a log line read now.
    virtual LocalTime now() const = 0;
    virtual Text logTime() const = 0;
    virtual void appendLog(const Text& line) const = 0;
    // Hands a link to the browser from the window thread; returns at once.
    virtual void openInBrowser(const Text& link) const = 0;
    // Told once at the end of every check of a line, with what it found out (any thread).
    virtual void productChecked(int32_t lineNumber, const ProductOutcome& outcome) {
        (void)lineNumber;
        (void)outcome;
    }

  protected:
    ~CheckContext() = default;
};

}  // namespace jdsm
