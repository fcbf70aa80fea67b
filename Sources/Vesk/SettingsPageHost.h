#pragma once

// The settings window's two pages under a segmented switch. Both pages stay in the hierarchy
// for the host's whole life: switching only hides one and shows the other, so neither loses its
// scroll position or state. The host places its children itself (no layout), because the pages
// must not impose a size on the window.

#include <QPointer>
#include <QWidget>

#include <optional>

class QScrollArea;
class QTabBar;

namespace vesk {

class SettingsPageHost final : public QWidget {
    Q_OBJECT

public:
    // The raw value is the segment's index.
    enum class Section { profiles = 0, shortcuts = 1 };
    static std::optional<Section> section(int rawValue);

    // 12 points between the switch and the pages.
    static constexpr int pageGap = 12;

    SettingsPageHost(QWidget *profiles, QWidget *shortcuts, QWidget *parent = nullptr);

    // The scrolling area of a page: a vertical scroller always shown, no horizontal one, no
    // frame, and no focus stop of its own, which would show nothing; Tab goes to the page's
    // controls, and the area scrolls each one into view as it takes the focus.
    static QScrollArea *makePageScroller(QWidget *parent);

    // Replaces what the pages show; the section on show, visibility and frames stay.
    void setPages(QWidget *profiles, QWidget *shortcuts);

    void select(Section section);
    Section selectedSection() const { return selectedSection_; }
    // The switch's action: the selected segment picks the section; no segment changes nothing.
    void changeSection();
    // Places the switch and the pages for the current size.
    void layoutPages();
    bool prepared() const { return prepared_; }

    QTabBar *sectionControl() const { return sectionControl_; }
    QWidget *profilesHost() const { return profilesHost_; }
    QWidget *shortcutsHost() const { return shortcutsHost_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QTabBar *sectionControl_;
    QWidget *profilesHost_;
    QWidget *shortcutsHost_;
    Section selectedSection_ = Section::profiles;
    bool prepared_ = false;
};

} // namespace vesk
