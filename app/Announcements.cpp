/*
 * Holds the table of announced product IDs behind one mutex, with a timer that clears it each
 * minute. setUp creates the table before it starts the timer, so the first reset, which comes at
 * once, finds it. Lookups, marks and clears all take the same lock, and release destroys the table
 * before it stops the timer.
 */
#include "app/Announcements.h"

namespace jdsm {

void AnnouncementMemory::setUp(const std::shared_ptr<ActivityRegistry>& activities) {
    {
        std::lock_guard lock(lock_);
        gNotified.create(ValueKind::Text, ValueKind::Integer);
    }
    gResetTimer.start(
        [this, activities](int32_t) {
            // The scope checks in with the registry for the length of the clear; once exit has
            // closed the registry, the check-in fails and the table is left alone.
            ActivityScope scope(*activities);
            if (scope) onResetTimer();
        },
        kResetPeriodMs);
}

void AnnouncementMemory::onResetTimer() {
    std::lock_guard lock(lock_);
    gNotified.clear();
}

bool AnnouncementMemory::isAnnounced(const Text& productId) {
    std::lock_guard lock(lock_);
    return !gNotified.get(productId).isZero();
}

void AnnouncementMemory::markAnnounced(const Text& productId) {
    std::lock_guard lock(lock_);
    gNotified.set(productId, 1);
}

bool AnnouncementMemory::markIfNotAnnounced(const Text& productId) {
    std::lock_guard lock(lock_);
    if (!gNotified.get(productId).isZero()) return false;
    gNotified.set(productId, 1);
    return true;
}

void AnnouncementMemory::stopTimer() {
    gResetTimer.stop();
}

void AnnouncementMemory::stopTimerAndWait() {
    gResetTimer.stopAndWait();
}

void AnnouncementMemory::release() {
    {
        std::lock_guard lock(lock_);
        gNotified.destroy();
    }
    // A reset that is under way ends first; one that starts later finds the table without a store.
    gResetTimer.stopAndWait();
}

bool AnnouncementMemory::created() {
    std::lock_guard lock(lock_);
    return gNotified.isCreated();
}

int64_t AnnouncementMemory::count() {
    std::lock_guard lock(lock_);
    return gNotified.count();
}

}  // namespace jdsm
