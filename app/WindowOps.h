#pragma once
// What the monitor needs of the desktop's window system: one main window with its controls, their
// texts in code page 936, and a message loop. The core (globals, handlers, loop) talks to the window
// only through this interface, so it runs against a fake window in tests and against the platform's
// window in the program (QtMainWindow on Linux, Win32MainWindow on Windows, both on WindowCore).
//
// Every operation may be called from any thread. Calls from another thread are carried out on the
// window thread, and none of them waits for it: a worker must never block on a window thread that may
// be busy shutting down.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "text/Text.h"

namespace jdsm {

// The rows of the table of products (ProductBoard.h), as one snapshot that nobody changes.
struct ProductRow;
using ProductRows = std::vector<ProductRow>;
using ProductSnapshot = std::function<std::shared_ptr<const ProductRows>()>;

// The main window and its controls. Each control carries an object name of its own; tests find the
// controls by them.
enum class Control : int32_t {
    MainWindow,     // the top-level window; its text is the caption
    ToggleButton,   // "按钮1": starts and pauses monitoring
    LogBox,         // "编辑框日志": multi-line, receives the log lines
    IdBox,          // "编辑框ID": multi-line, one product ID per line
    ProvinceBox,    // "组合框地址": drop-down list of the provinces
    ProvinceLabel,  // "标签1"
    StatusLine,     // "标签状态": one line below the boxes on how the shop answers
    NotifyBox,      // "选择框通知": check box "通知", whether announcements also raise a notification
    IntervalBox,    // "组合框间隔": drop-down list of the pass intervals, "1秒" to "1分钟"
    IntervalLabel,  // "标签间隔": "间隔", beside it
    ProductTable,   // "表格商品": one row per line of the ID box with what its latest check found
};
inline constexpr int32_t kControlCount = 11;

// The UTF-8 object name of a control ("" for the main window, which has none).
std::string_view controlObjectName(Control control);

// The main window's client area on the desktop: its top left corner in screen coordinates, and its
// size.
struct WindowPlacement {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const WindowPlacement&) const = default;
};

class WindowOps {
  public:
    virtual ~WindowOps() = default;

    // The whole current text of a control (an edit box, the combo box's current text, a caption), in
    // code page 936, with lines separated by CR LF. Never waits for the window thread.
    virtual Text controlText(Control control) = 0;
    // The control's current text split into lines at CR LF (the split rule of the text layer). Workers
    // ask for the ID box's lines on every check; a window may keep the split of the current text
    // rather than split it again each time.
    virtual std::shared_ptr<const TextList> controlLines(Control control);
    // Replaces a caption (the button's, the window's) or an edit box's text.
    virtual void setControlText(Control control, const Text& text) = 0;
    // Appends an item at the end of a combo box's list (the province's or the interval's), unsorted.
    virtual void addListItem(Control control, const Text& text) = 0;
    // Selects a list item by its 0-based index without raising the list-item-selected event.
    virtual void setCurrentSelection(Control control, int32_t index) = 0;
    // Moves the caret behind the last character, inserts the text there and scrolls it into view.
    // The text already in the box stays; each call's text arrives whole. CR LF starts a new line.
    virtual void appendToEdit(Control control, const Text& text) = 0;
    // Whether a check box is ticked, as the window thread last left it. Never waits for the window thread.
    virtual bool isChecked(Control control);
    // Ticks or unticks a check box, as the user would, but raising no event.
    virtual void setChecked(Control control, bool checked);
    // Where the main window is, as the window thread last left it (none before the window has a place).
    // Never waits for the window thread.
    virtual std::optional<WindowPlacement> placement();
    // Moves and sizes the main window; a placement that no screen shows enough of is ignored, and the
    // window keeps its place.
    virtual void setPlacement(const WindowPlacement& placement);
    // A desktop notification, and the window's taskbar entry asking for attention. Where the desktop
    // has no notification service nothing shows, and nothing fails.
    virtual void notify(const Text& title, const Text& message);
    // The table of products is out of date: the window takes a snapshot with `snapshot` on the window
    // thread soon, and at most a few times a second however often this is called (the latest call's
    // `snapshot` serves). Never waits for the window thread.
    virtual void productsChanged(ProductSnapshot snapshot);
    // Runs `task` on the window thread, in order with the changes asked for before and after it (at once
    // when called there). Never waits for the window thread; once the window is gone the task is
    // dropped. For work that belongs on the window thread, such as handing a link to the desktop's shell.
    virtual void post(std::function<void()> task) = 0;
    // The running program's file name with its extension, without its directory.
    virtual Text executableFileName() = 0;
    // Runs the events until the window is closed; the result is the program's exit code.
    virtual int runMessageLoop() = 0;
};

}  // namespace jdsm
