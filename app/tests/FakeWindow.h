#pragma once
// A window without a window system: keeps the control texts and list items, and records the calls
// that change them, in order.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/WindowOps.h"

namespace jdsm::test {

class FakeWindow : public WindowOps {
  public:
    Text controlText(Control control) override {
        std::lock_guard lock(lock_);
        return texts_[control];
    }
    void setControlText(Control control, const Text& text) override {
        std::lock_guard lock(lock_);
        texts_[control] = text;
        calls_.push_back("setControlText " + name(control));
    }
    void addListItem(Control control, const Text& text) override {
        std::lock_guard lock(lock_);
        if (control == Control::ProvinceBox) items_.push_back(text);
        calls_.push_back("addListItem " + name(control));
    }
    void setCurrentSelection(Control control, int32_t index) override {
        std::lock_guard lock(lock_);
        if (control == Control::ProvinceBox && index >= 0 && index < static_cast<int32_t>(items_.size())) {
            texts_[control] = items_[static_cast<size_t>(index)];
        }
        calls_.push_back("setCurrentSelection " + name(control) + " " + std::to_string(index));
    }
    void appendToEdit(Control control, const Text& text) override {
        std::lock_guard lock(lock_);
        texts_[control] += text;
    }
    bool isChecked(Control control) override {
        std::lock_guard lock(lock_);
        return control == Control::NotifyBox && notifyChecked_;
    }
    void notify(const Text& title, const Text& message) override {
        std::lock_guard lock(lock_);
        notifications_.push_back(title + "|" + message);
    }
    Text executableFileName() override { return "jd-stock-monitor"; }
    // Runs the task at once on the calling thread, or keeps it for runPosted once holdPosted was called.
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(lock_);
            if (holdPosted_) {
                posted_.push_back(std::move(task));
                return;
            }
        }
        task();
    }

    // From now on posted tasks wait until the test plays the window thread with runPosted.
    void holdPosted() {
        std::lock_guard lock(lock_);
        holdPosted_ = true;
    }
    // Runs the tasks posted so far, in order, on the calling thread; returns how many ran.
    size_t runPosted() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(lock_);
            tasks.swap(posted_);
        }
        for (auto& task : tasks)
            task();
        return tasks.size();
    }

    // The user ticks or unticks the notification box (ticked at start, as in the real windows).
    void setNotifyChecked(bool checked) {
        std::lock_guard lock(lock_);
        notifyChecked_ = checked;
    }
    // The notifications raised, each as its title, "|" and its message.
    std::vector<Text> notifications() {
        std::lock_guard lock(lock_);
        return notifications_;
    }
    int runMessageLoop() override { return 0; }

    // What the list shows after the user picked item `index` (the test then raises the event).
    void pick(int32_t index) {
        std::lock_guard lock(lock_);
        texts_[Control::ProvinceBox] = items_.at(static_cast<size_t>(index));
    }
    std::vector<Text> items() {
        std::lock_guard lock(lock_);
        return items_;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(lock_);
        return calls_;
    }

  private:
    static std::string name(Control control) {
        const std::string_view n = controlObjectName(control);
        return n.empty() ? "window" : std::string(n);
    }

    std::mutex lock_;
    std::map<Control, Text> texts_;
    std::vector<Text> items_;
    std::vector<std::string> calls_;
    bool notifyChecked_ = true;
    std::vector<Text> notifications_;
    bool holdPosted_ = false;
    std::vector<std::function<void()>> posted_;
};

}  // namespace jdsm::test
