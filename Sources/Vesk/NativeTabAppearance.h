#pragma once

// Keeps one window's tab drawn: its title semibold in the label colour while it is the
// selected tab (or has no siblings), regular in the secondary colour otherwise, and the
// selection capsule on its group's tab bar. It follows the window from group to group.
// Requests coalesce: any number of them between two turns of the event loop give one refresh.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <vector>

namespace vesk {

class TabGroup;
class TabbedWindow;

class NativeTabAppearance final : public QObject {
    Q_OBJECT

public:
    static constexpr int titlePixelSize = 12;

    explicit NativeTabAppearance(TabbedWindow *window);
    ~NativeTabAppearance() override;

    // Main thread.
    void scheduleRefresh();
    // Stops following the window (it closed).
    void detach();

    // How many refreshes ran; for tests of the coalescing.
    int refreshCount() const { return refreshCount_; }

private:
    void enqueueRefresh();
    void refresh();
    void attach(TabGroup *group);

    QPointer<TabbedWindow> window_;
    QPointer<TabGroup> observedGroup_;
    QMetaObject::Connection windowObservation_;
    std::vector<QMetaObject::Connection> groupObservations_;
    bool refreshPending_ = false;
    int refreshCount_ = 0;
};

} // namespace vesk
