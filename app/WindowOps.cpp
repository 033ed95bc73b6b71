/*
 * Maps each control to its object name and supplies defaults for the optional window operations. A
 * control's lines come from splitting its whole current text at CR LF on every call. The check
 * box, notification, placement and product-table operations change nothing and report unticked or
 * no placement, so a window without them still fulfils the interface.
 */
#include "app/WindowOps.h"

namespace jdsm {

std::string_view controlObjectName(Control control) {
    switch (control) {
        case Control::MainWindow:
            return "";
        case Control::ToggleButton:
            return "按钮1";
        case Control::LogBox:
            return "编辑框日志";
        case Control::IdBox:
            return "编辑框ID";
        case Control::ProvinceBox:
            return "组合框地址";
        case Control::ProvinceLabel:
            return "标签1";
        case Control::StatusLine:
            return "标签状态";
        case Control::NotifyBox:
            return "选择框通知";
        case Control::IntervalBox:
            return "组合框间隔";
        case Control::IntervalLabel:
            return "标签间隔";
        case Control::ProductTable:
            return "表格商品";
    }
    // A value outside the listed controls also gets "".
    return "";
}

std::shared_ptr<const TextList> WindowOps::controlLines(Control control) {
    // Each call builds a new list, so callers never share one; WindowCore replaces this with its
    // kept split.
    return std::make_shared<const TextList>(split(controlText(control), "\r\n"));
}

bool WindowOps::isChecked(Control) {
    return false;
}

void WindowOps::notify(const Text&, const Text&) {}

void WindowOps::setChecked(Control, bool) {}

std::optional<WindowPlacement> WindowOps::placement() {
    return std::nullopt;
}

void WindowOps::setPlacement(const WindowPlacement&) {}
void WindowOps::productsChanged(ProductSnapshot) {}

}  // namespace jdsm
