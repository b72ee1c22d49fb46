#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/desktop/FileChooser.h"
#include "preferences/Preferences.h"
#include "watcher/CheckResult.h"
#include "watcher/SetupState.h"

class ActivityModel;
class ActivityView;
class LiveSettings;
class QMenu;
class QVFolderWatcher;
class QuorvikBuddyViewControllerDelegate;
class SetupBanner;
class UrlOpener;

namespace Ui {
class QuorvikBuddyViewController;
}

// The content of the popover: the watcher's status line, a message line, the
// settings form, the version, and the Close, Quit and menu buttons.
//
// A new one is built at every click of the tray icon. Its view is loaded from
// the layout the first time view() is asked for, and then set up once by
// viewDidLoad(); the delegate and the watcher must be set before that.
class QuorvikBuddyViewController : public QWidget {
    Q_OBJECT

public:
    explicit QuorvikBuddyViewController(QWidget* parent = nullptr);
    ~QuorvikBuddyViewController() override;

    // Fields.
    bool isSandboxed() const { return m_isSandboxed; }
    void setIsSandboxed(bool value) { m_isSandboxed = value; }
    QuorvikBuddyViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(QuorvikBuddyViewControllerDelegate* delegate) { m_delegate = delegate; }
    QVFolderWatcher* folderWatcher() const { return m_folderWatcher; }
    void setFolderWatcher(QVFolderWatcher* watcher) { m_folderWatcher = watcher; }
    // The settings the form shows and changes; set before the view loads
    // (without them the view controller keeps settings of its own).
    void setSettings(LiveSettings* settings);
    LiveSettings* settings();

    // Where addresses are opened and files chosen; the real desktop unless replaced.
    void setUrlOpener(std::shared_ptr<UrlOpener> urlOpener);
    void setFileChooser(std::shared_ptr<FileChooser> fileChooser);

    // The recent flight logs the activity list shows; set before the view loads.
    void setActivityModel(ActivityModel* model) { m_activityModel = model; }

    // The view, loaded and set up on first use.
    QWidget* view();
    bool isViewLoaded() const { return m_ui != nullptr; }

    // Outlets; none until the view is loaded.
    template <typename T>
    T* outlet(const char* name) const {
        return m_ui ? findChild<T*>(QLatin1String(name)) : nullptr;
    }
    QGroupBox* boxDJIParseTxt() const { return outlet<QGroupBox>("boxDJIParseTxt"); }
    QPushButton* btnQuit() const { return outlet<QPushButton>("btnQuit"); }
    QComboBox* btnPollingInterval() const { return outlet<QComboBox>("btnPollingInterval"); }
    QCheckBox* chkFolderWatcherEnabled() const { return outlet<QCheckBox>("chkFolderWatcherEnabled"); }
    QCheckBox* chkOverwriteExistingCSV() const { return outlet<QCheckBox>("chkOverwriteExistingCSV"); }
    QCheckBox* chkDeleteFlightLogAfterConverting() const {
        return outlet<QCheckBox>("chkDeleteFlightLogAfterConverting");
    }
    QCheckBox* chkVerboseLogging() const { return outlet<QCheckBox>("chkVerboseLogging"); }
    QCheckBox* chkConfineConverter() const { return outlet<QCheckBox>("chkConfineConverter"); }
    QCheckBox* chkStartAtLogin() const { return outlet<QCheckBox>("chkStartAtLogin"); }
    QLineEdit* txtFolderWatcherPath() const { return outlet<QLineEdit>("txtFolderWatcherPath"); }
    QLineEdit* txtFolderWatcherUtilityPath() const {
        return outlet<QLineEdit>("txtFolderWatcherUtilityPath");
    }
    QLabel* lblStatus() const { return outlet<QLabel>("lblStatus"); }
    QLabel* lblStatusLastCheck() const { return outlet<QLabel>("lblStatusLastCheck"); }
    // Under the message line: how to go on from what it says (quitting anyway).
    QLabel* lblStatusHint() const { return outlet<QLabel>("lblStatusHint"); }
    void showStatusHint(const QString& hint);
    QLabel* lblVersion() const { return outlet<QLabel>("lblVersion"); }
    ActivityView* activityView() const { return m_activityView; }
    SetupBanner* setupBanner() const { return m_setupBanner; }

    // Gives the activity list as many rows as the popover can have on a
    // screen of this height (room kept for a banner or a message to come).
    void fitToScreenHeight(int available);

    // What stands in the way of the work, shown in the banner at the top.
    void setSetupState(const SetupState& state);
    // A check has ended; shown when the user asked for it (Check now, Retry).
    void checkFinished(const CheckResult& result);

    // Actions.
    void btnCloseClick(QObject* sender);
    void btnQuitClick(QObject* sender);
    void btnMenuClick(QObject* sender);
    void btnSelectConversionUtilityClick(QObject* sender);
    void btnSelectFolderToWatchClick(QObject* sender);
    // A new menu of web links and a quit entry; the caller owns it.
    QMenu* contextMenu();
    void loadPreferences();
    void loadPreferencesURLForKey(const QString& key, QLineEdit* textField);
    void openDJIParseTxtWebsite(QObject* sender);
    void savePreferences(QObject* sender);
    void selectedURL(const QString& path, const QString& key, QLineEdit* textField);
    void setQuitButtonEnabled(bool enabled);
    // What the activity list's buttons do.
    void showInFolder(const QString& flightLogPath);
    void openCsv(const QString& csvPath);
    void retry(const QString& flightLogPath);
    void dismiss(const QString& flightLogPath);
    void convertNow(const QString& flightLogPath);
    void checkNow();
    // Starting at login is not a stored preference: the autostart entry is
    // the setting, written or removed when the box is ticked or cleared.
    void loadStartAtLogin();
    void setStartAtLogin(bool enabled);
    // Opens the address that the sender's "tag" property picks: 0 the maker's
    // website, 1 the product page, 2 the DJIParseTxt page, 3 a support mail.
    // Any other tag, or none, opens nothing.
    void showHelp(QObject* sender);
    void viewDidLoad();
    void viewWillDisappear();

    // Whether a chooser opened here has not yet finished.
    bool hasOpenChooser() const { return m_openChoosers > 0; }

    // The support mail address for the given program version and the name of
    // the system it runs on.
    static QString supportMailURL(const QString& version, const QString& systemName);
    // The program's version text.
    static QString shortVersionString();

signals:
    // A chooser opened here has finished and its completion has run.
    void chooserFinished();

protected:
    // A click on the message that asks for Quorvik opens Quorvik's page.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Builds the controls from the layout and wires them; view() calls it
    // once, before viewDidLoad().
    virtual void loadView();

private:
    // Each setting the form has a control for, with that control.
    void forEachControl(const std::function<void(const Preferences::Setting&, QWidget*)>& visit);
    // A chooser of the folder (or of the converter) for the key, shown in the field.
    void runChooser(bool folder, const QString& key, QLineEdit* textField);
    // Greys the conversion settings, and says so, while Quorvik is missing.
    void followCompanion(bool installed);
    // What the banner's button does.
    void mendSetup(SetupState::Mend mend);
    // A check asked for by the user: its result is shown when it comes.
    void awaitCheck(const QString& waitingText);

    bool m_isSandboxed = false;
    QuorvikBuddyViewControllerDelegate* m_delegate = nullptr;
    QVFolderWatcher* m_folderWatcher = nullptr;
    LiveSettings* m_settings = nullptr;
    std::shared_ptr<UrlOpener> m_urlOpener;
    std::shared_ptr<FileChooser> m_fileChooser;
    std::unique_ptr<Ui::QuorvikBuddyViewController> m_ui;
    int m_openChoosers = 0;
    ActivityModel* m_activityModel = nullptr;
    ActivityView* m_activityView = nullptr;
    SetupBanner* m_setupBanner = nullptr;
    bool m_awaitingCheck = false;
};
