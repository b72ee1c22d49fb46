#pragma once

class QObject;

// What the popover's view controller asks of the application controller.
class QuorvikBuddyViewControllerDelegate {
public:
    virtual ~QuorvikBuddyViewControllerDelegate() = default;

    // The settings form has written the preferences.
    virtual void appPreferencesSaved() = 0;
    virtual void quorvikBuddyClose(QObject* sender) = 0;
    virtual void quorvikBuddyQuit(QObject* sender) = 0;
    virtual bool quorvikIsInstalled() = 0;
};
