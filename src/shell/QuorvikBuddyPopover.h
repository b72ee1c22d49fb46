#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class QLabel;
class QuorvikBuddyViewController;

// The panel that opens from the tray icon, holding one view controller. A new
// popover is built at every click of the icon; the previous one is released.
class QuorvikBuddyPopover : public QWidget {
    Q_OBJECT

public:
    enum class Style {
        // A frameless popup under the icon that closes when the user clicks
        // anywhere else.
        Popup,
        // A small window without a frame, placed by the window system (where
        // programs cannot place their windows), that closes on Escape, when
        // the user turns to another window, or when it is minimised.
        Window,
        // An ordinary window with the window system's frame, for where no
        // tray holds the icon: it stays until the user closes it (or presses
        // Escape), as nothing else would bring it back at a click.
        Standalone,
    };

    explicit QuorvikBuddyPopover(Style style = Style::Popup, QWidget* parent = nullptr);
    Style style() const { return m_style; }
    ~QuorvikBuddyPopover() override;

    // Takes the view controller over; its view is loaded here if it was not yet.
    void setContentViewController(QuorvikBuddyViewController* viewController);
    QuorvikBuddyViewController* contentViewController() const;

    // Shows the popover against the anchor (global coordinates: the tray
    // icon, or the pointer when the tray tells nothing), wholly inside the
    // available area of the anchor's screen. A Window-style popover goes
    // where the window system puts it.
    void showRelativeToRect(const QRect& anchor);

    // Where a popover of the given size goes for the anchor: centred under it,
    // or over it when there is no room below (a panel at the bottom), and
    // moved as little as needed to lie wholly within the available area.
    static QPoint placement(const QSize& size, const QRect& anchor, const QRect& available);

    // A press on the tray icon while this answers true (the rest of the
    // double click that opened the popup) leaves a Popup-style popover open;
    // any other press outside it closes it.
    void setKeepOpenOnIconPress(std::function<bool()> stillOpeningClick);

    // Lets this popover go once a newer one has replaced it: it hides and is
    // deleted as soon as no chooser opened from it is still waiting for the user.
    void release();
    // Closed by the user: not opened again when a file chooser finishes.
    void dismiss();

    // A line above the content, for what the user should know about the
    // window itself (where there is no tray, how to open it again); none
    // when empty.
    void setNote(const QString& text);
    QLabel* note() const { return m_note; }

signals:
    // The popover went off the screen, however that happened.
    void hidden();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A popover that grows while shown (a status line that now takes two
    // lines) is placed again, so it stays wholly on the screen.
    void resizeEvent(QResizeEvent* event) override;
    // Tab follows the screen, top to bottom (see TabOrder).
    bool focusNextPrevChild(bool next) override;

private:
    void deleteWhenIdle();
    void place();
    void focusMoved();
    void closeUnlessStillInUse();
    void takeFocus();

    Style m_style;
    QRect m_anchor;
    std::function<bool()> m_stillOpeningClick;

    QPointer<QuorvikBuddyViewController> m_viewController;
    bool m_released = false;
    // Whether the popover has had the focus since it was last shown.
    bool m_hadFocus = false;
    bool m_dismissed = false;
    QLabel* m_note = nullptr;
};
