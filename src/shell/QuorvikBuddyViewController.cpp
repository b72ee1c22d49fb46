#include "QuorvikBuddyViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include "ActivityView.h"
#include "HelpAddresses.h"
#include "LineEditPathField.h"
#include "QuorvikBuddyViewControllerDelegate.h"
#include "SetupBanner.h"
#include "ThemeColors.h"
#include "platform/core/SystemLog.h"
#include "platform/desktop/Autostart.h"
#include "platform/desktop/SystemVersion.h"
#include "platform/desktop/UrlOpener.h"
#include "preferences/LiveSettings.h"
#include "preferences/LocationRecordForm.h"
#include "preferences/Preferences.h"
#include "ui_QuorvikBuddyViewController.h"
#include "watcher/QVFolderWatcher.h"
#include "watcher/SetupWatch.h"

namespace {

// The layout lists the interval items' tags, in item order, in this property
// of the pop-up (a Designer item carries no data of its own).
constexpr const char* kItemTagsProperty = "itemTags";
constexpr const char* kTagProperty = "tag";
// Set on the message line while it asks for Quorvik: a click opens its page.
constexpr const char* kOpensProductPageProperty = "opensProductPage";
const QString kInstallQuorvik = QStringLiteral("Please install Quorvik to use Quorvik Buddy");

QVariant intervalTag(qint64 seconds) {
    return QVariant::fromValue<qlonglong>(seconds);
}

QString durationText(qint64 seconds) {
    if (seconds % 3600 == 0) {
        const qint64 hours = seconds / 3600;
        return hours == 1 ? QuorvikBuddyViewController::tr("1 hour")
                          : QuorvikBuddyViewController::tr("%1 hours").arg(hours);
    }
    if (seconds % 60 == 0) {
        const qint64 minutes = seconds / 60;
        return minutes == 1 ? QuorvikBuddyViewController::tr("1 minute")
                            : QuorvikBuddyViewController::tr("%1 minutes").arg(minutes);
    }
    return seconds == 1 ? QuorvikBuddyViewController::tr("1 second")
                        : QuorvikBuddyViewController::tr("%1 seconds").arg(seconds);
}

// Selects the item carrying the interval. A positive interval that no item
// carries (written by hand into the settings file) gets an item of its own, so
// that the next save keeps it; anything else shows the default.
void selectItemWithTag(QComboBox* popUp, qint64 seconds) {
    int index = popUp->findData(intervalTag(seconds));
    if (index < 0 && seconds > 0) {
        popUp->addItem(durationText(seconds), intervalTag(seconds));
        index = popUp->count() - 1;
    }
    if (index < 0) {
        index = popUp->findData(intervalTag(WatcherSettings::kDefaultPollingInterval));
    }
    popUp->setCurrentIndex(index);
}

}  // namespace

QuorvikBuddyViewController::QuorvikBuddyViewController(QWidget* parent)
    : QWidget(parent),
      m_urlOpener(std::make_shared<UrlOpener>()),
      m_fileChooser(std::make_shared<FileChooser>()) {
    setIsSandboxed(false);
}

QuorvikBuddyViewController::~QuorvikBuddyViewController() = default;

void QuorvikBuddyViewController::setUrlOpener(std::shared_ptr<UrlOpener> urlOpener) {
    m_urlOpener = std::move(urlOpener);
}

void QuorvikBuddyViewController::setFileChooser(std::shared_ptr<FileChooser> fileChooser) {
    m_fileChooser = std::move(fileChooser);
}

QWidget* QuorvikBuddyViewController::view() {
    if (!m_ui) {
        loadView();
        viewDidLoad();
    }
    return this;
}

void QuorvikBuddyViewController::showStatusHint(const QString& hint) {
    if (m_ui) {
        m_ui->lblStatusHint->setText(hint);
        m_ui->lblStatusHint->setVisible(!hint.isEmpty());
    }
}

void QuorvikBuddyViewController::loadView() {
    m_ui = std::make_unique<Ui::QuorvikBuddyViewController>();
    m_ui->setupUi(this);

    const QStringList tags =
        m_ui->btnPollingInterval->property(kItemTagsProperty).toString().split(u' ', Qt::SkipEmptyParts);
    for (int i = 0; i < m_ui->btnPollingInterval->count() && i < tags.size(); ++i) {
        m_ui->btnPollingInterval->setItemData(i, intervalTag(tags[i].toLongLong()));
    }

    // Looks: the name and the status line stand out, the version is quiet, and
    // the message line keeps its place while empty so the panel does not jump.
    QFont titleFont = m_ui->lblTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    m_ui->lblTitle->setFont(titleFont);
    ThemeColors::setTextColor(m_ui->lblVersion, ThemeColors::secondaryLabel(palette()));
    ThemeColors::setTextColor(m_ui->lblStatusHint, ThemeColors::secondaryLabel(palette()));
    m_ui->lblStatus->setMinimumHeight(m_ui->lblStatus->fontMetrics().height());
    // The status line always has room for two lines, so a count that gains a
    // digit and wraps the line does not make the panel grow.
    m_ui->lblStatusLastCheck->setFixedHeight(2 * m_ui->lblStatusLastCheck->fontMetrics().lineSpacing());
    // The Support button reads as a link.
    QPalette linkPalette = m_ui->btnSupport->palette();
    linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
    m_ui->btnSupport->setPalette(linkPalette);
    m_ui->btnSupport->setCursor(Qt::PointingHandCursor);
    // The menu button's glyph is small in most fonts.
    QFont menuFont = m_ui->btnMenu->font();
    menuFont.setPointSizeF(menuFont.pointSizeF() * 1.3);
    m_ui->btnMenu->setFont(menuFont);

    connect(m_ui->chkStartAtLogin, &QCheckBox::clicked, this,
            [this](bool checked) { setStartAtLogin(checked); });
    connect(m_ui->btnSelectFolderToWatch, &QPushButton::clicked, this,
            [this] { btnSelectFolderToWatchClick(m_ui->btnSelectFolderToWatch); });
    connect(m_ui->btnSelectConversionUtility, &QPushButton::clicked, this,
            [this] { btnSelectConversionUtilityClick(m_ui->btnSelectConversionUtility); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(m_ui->btnClose); });
    connect(m_ui->btnQuit, &QPushButton::clicked, this, [this] { btnQuitClick(m_ui->btnQuit); });
    connect(m_ui->btnMenu, &QToolButton::clicked, this, [this] { btnMenuClick(m_ui->btnMenu); });
    connect(m_ui->btnSupport, &QPushButton::clicked, this, [this] { showHelp(m_ui->btnSupport); });

    m_ui->lblStatus->installEventFilter(this);

    // What stands in the way of the work, under the title where it is seen first.
    m_setupBanner = new SetupBanner(this);
    m_ui->mainLayout->insertWidget(m_ui->mainLayout->indexOf(m_ui->headerLayout) + 1, m_setupBanner);
    connect(m_setupBanner, &SetupBanner::mendRequested, this, &QuorvikBuddyViewController::mendSetup);

    // The recent flight logs, between the settings and the footer.
    m_activityView = new ActivityView(this);
    m_ui->mainLayout->insertWidget(m_ui->mainLayout->indexOf(m_ui->boxDJIParseTxt) + 1, m_activityView);
    connect(m_activityView, &ActivityView::showInFolderRequested, this,
            &QuorvikBuddyViewController::showInFolder);
    connect(m_activityView, &ActivityView::openCsvRequested, this, &QuorvikBuddyViewController::openCsv);
    connect(m_activityView, &ActivityView::retryRequested, this, &QuorvikBuddyViewController::retry);
    connect(m_activityView, &ActivityView::dismissRequested, this, &QuorvikBuddyViewController::dismiss);
    connect(m_activityView, &ActivityView::convertNowRequested, this,
            &QuorvikBuddyViewController::convertNow);
    connect(m_activityView, &ActivityView::checkNowRequested, this, &QuorvikBuddyViewController::checkNow);

    // The settings are saved when the user changes them, never when
    // loadPreferences() fills the controls: clicked and activated are sent
    // for the user's own actions only.
    forEachControl([this](const Preferences::Setting&, QWidget* control) {
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            connect(box, &QCheckBox::clicked, this, [this, box] { savePreferences(box); });
        } else if (auto* popUp = qobject_cast<QComboBox*>(control)) {
            connect(popUp, &QComboBox::activated, this, [this, popUp] { savePreferences(popUp); });
        }
    });
}

bool QuorvikBuddyViewController::eventFilter(QObject* watched, QEvent* event) {
    if (m_ui && watched == m_ui->lblStatus && event->type() == QEvent::MouseButtonRelease &&
        m_ui->lblStatus->property(kOpensProductPageProperty).toBool() && m_urlOpener) {
        m_urlOpener->openUrl(QUrl(QString::fromLatin1(HelpAddresses::kProductPage)));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void QuorvikBuddyViewController::showInFolder(const QString& flightLogPath) {
    if (m_urlOpener) {
        m_urlOpener->showInFolder(flightLogPath);
    }
}

void QuorvikBuddyViewController::openCsv(const QString& csvPath) {
    if (m_urlOpener) {
        m_urlOpener->openUrl(QUrl::fromLocalFile(csvPath));
    }
}

void QuorvikBuddyViewController::retry(const QString& flightLogPath) {
    // Asked for by the user, so it runs now rather than at the next due check.
    if (m_folderWatcher) {
        m_folderWatcher->retry(flightLogPath);
        awaitCheck(QStringLiteral("Trying %1 again…").arg(QFileInfo(flightLogPath).fileName()));
    }
}

void QuorvikBuddyViewController::dismiss(const QString& flightLogPath) {
    if (m_folderWatcher) {
        m_folderWatcher->dismiss(flightLogPath);
    }
}

void QuorvikBuddyViewController::convertNow(const QString& flightLogPath) {
    if (m_folderWatcher) {
        m_folderWatcher->convertNow(flightLogPath);
        awaitCheck(QStringLiteral("Converting %1 as it is…").arg(QFileInfo(flightLogPath).fileName()));
    }
}

void QuorvikBuddyViewController::checkNow() {
    if (m_folderWatcher) {
        m_folderWatcher->requestCheck();
        awaitCheck(QStringLiteral("Checking…"));
    }
}

void QuorvikBuddyViewController::awaitCheck(const QString& waitingText) {
    m_awaitingCheck = true;
    if (m_activityView) {
        m_activityView->showFeedback(waitingText);
    }
}

void QuorvikBuddyViewController::checkFinished(const CheckResult& result) {
    if (!m_awaitingCheck || !m_activityView || result.kind == CheckResult::Kind::AlreadyRunning ||
        result.kind == CheckResult::Kind::Arrivals) {
        return;  // the check asked for comes once the running one has ended
    }
    m_awaitingCheck = false;
    QString text;
    if (result.kind == CheckResult::Kind::Refused) {
        text = QStringLiteral("Not checked: %1").arg(result.reason);
    } else if (result.flightLogsToConvert == 0) {
        text = QStringLiteral("Checked: nothing new");
    } else {
        text = result.flightLogsToConvert == 1
                   ? QStringLiteral("Checked: 1 flight log to convert")
                   : QStringLiteral("Checked: %1 flight logs to convert").arg(result.flightLogsToConvert);
    }
    m_activityView->showFeedback(text);
}

void QuorvikBuddyViewController::fitToScreenHeight(int available) {
    if (!m_activityView) {
        return;
    }
    // Room is kept for a message of a few lines to come, and for the panel
    // the tray sits in.
    const int rest = sizeHint().height() - m_activityView->listHeight();
    const int slack = 3 * fontMetrics().lineSpacing() + 2 * fontMetrics().height();
    m_activityView->fitRows(available - rest - slack);
    // Laid out again now, so that the popover sizes itself on the new list.
    m_activityView->layout()->activate();
    layout()->invalidate();
    layout()->activate();
    updateGeometry();
}

void QuorvikBuddyViewController::setSetupState(const SetupState& state) {
    if (m_setupBanner) {
        m_setupBanner->setState(state);
    }
    if (m_activityView) {
        m_activityView->setWaitingForSetup(!state.isFine() && state.isJudged());
    }
    // Quorvik installed or taken away while the popover is open shows at once.
    const bool companionMissing = state.has(SetupState::Problem::CompanionMissing);
    if (m_ui && state.isJudged() &&
        companionMissing != lblStatus()->property(kOpensProductPageProperty).toBool()) {
        followCompanion(!companionMissing);
    }
}

void QuorvikBuddyViewController::mendSetup(SetupState::Mend mend) {
    switch (mend) {
        case SetupState::Mend::ChooseFolder:
            btnSelectFolderToWatchClick(m_setupBanner);
            return;
        case SetupState::Mend::ChooseConverter:
            btnSelectConversionUtilityClick(m_setupBanner);
            return;
        case SetupState::Mend::InstallCompanion:
            if (m_urlOpener) {
                m_urlOpener->openUrl(QUrl(QString::fromLatin1(HelpAddresses::kProductPage)));
            }
            return;
    }
}

void QuorvikBuddyViewController::viewDidLoad() {
    lblStatus()->setText(QString());
    lblStatusLastCheck()->setText(m_folderWatcher ? m_folderWatcher->statusString() : QString());
    loadPreferences();
    loadStartAtLogin();
    m_activityView->setModel(m_activityModel);
    setSetupState(m_folderWatcher ? m_folderWatcher->setupState() : SetupState());
    lblVersion()->setText(QStringLiteral("Version: %1").arg(shortVersionString()));

    followCompanion(!m_delegate || m_delegate->quorvikIsInstalled());
}

void QuorvikBuddyViewController::followCompanion(bool installed) {
    // Only the box's own children: whatever sits in a further container
    // inside it is left as it is.
    for (QObject* child : boxDJIParseTxt()->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            widget->setEnabled(installed);
        }
    }
    // The greyed box says why it is greyed.
    boxDJIParseTxt()->setTitle(installed
                                   ? QStringLiteral("Conversion")
                                   : QStringLiteral("Conversion \u2014 waits for Quorvik to be installed"));
    lblStatus()->setProperty(kOpensProductPageProperty, !installed);
    QFont font = lblStatus()->font();
    font.setUnderline(!installed);
    lblStatus()->setFont(font);
    if (installed) {
        if (lblStatus()->text() == kInstallQuorvik) {
            lblStatus()->setText(QString());
        }
        ThemeColors::setTextColor(lblStatus(), ThemeColors::secondaryLabel(lblStatus()->palette()));
        lblStatus()->unsetCursor();
        lblStatus()->setToolTip(QString());
        return;
    }
    lblStatus()->setText(kInstallQuorvik);
    ThemeColors::setTextColor(lblStatus(), ThemeColors::systemRed(lblStatus()->palette()));
    // The message leads to Quorvik's page.
    lblStatus()->setCursor(Qt::PointingHandCursor);
    lblStatus()->setToolTip(
        QStringLiteral("Open Quorvik's page: %1").arg(QLatin1String(HelpAddresses::kProductPage)));
}

void QuorvikBuddyViewController::viewWillDisappear() {}

void QuorvikBuddyViewController::btnCloseClick(QObject* /*sender*/) {
    if (m_delegate) {
        m_delegate->quorvikBuddyClose(this);
    }
}

void QuorvikBuddyViewController::btnQuitClick(QObject* /*sender*/) {
    // The delegate gets this view controller, which carries no tag: only the
    // modifier keys can force a quit that comes this way.
    if (m_delegate) {
        m_delegate->quorvikBuddyQuit(this);
    }
}

void QuorvikBuddyViewController::btnMenuClick(QObject* sender) {
    QMenu* menu = contextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPoint position = QCursor::pos();
    if (auto* button = qobject_cast<QWidget*>(sender)) {
        // Under the button, right edges aligned.
        position = button->mapToGlobal(QPoint(button->width() - menu->sizeHint().width(), button->height()));
    }
    menu->popup(position);
}

QMenu* QuorvikBuddyViewController::contextMenu() {
    auto* menu = new QMenu(QStringLiteral("Quorvik Buddy"), this);

    QAction* website = menu->addAction(QStringLiteral("Open Wendral Website"));
    website->setProperty(kTagProperty, 1);
    connect(website, &QAction::triggered, this, [this, website] { showHelp(website); });

    QAction* utility = menu->addAction(QStringLiteral("Open DJIParseTxt Website"));
    utility->setProperty(kTagProperty, 2);
    connect(utility, &QAction::triggered, this, [this, utility] { showHelp(utility); });

    menu->addSeparator();

    QAction* quit = menu->addAction(QStringLiteral("Quit Quorvik Buddy"));
    quit->setProperty(kTagProperty, 1);
    connect(quit, &QAction::triggered, this, [this, quit] { btnQuitClick(quit); });
    return menu;
}

void QuorvikBuddyViewController::showHelp(QObject* sender) {
    bool hasTag = false;
    const int tag = sender ? sender->property(kTagProperty).toInt(&hasTag) : 0;
    if (!hasTag) {
        return;
    }
    QString address;
    switch (tag) {
        case 0:
            address = QString::fromLatin1(HelpAddresses::kMakerWebsite);
            break;
        case 1:
            address = QString::fromLatin1(HelpAddresses::kProductPage);
            break;
        case 2:
            address = QString::fromLatin1(HelpAddresses::kUtilityWebsite);
            break;
        case 3: {
            address = supportMailURL(shortVersionString(), SystemVersion::name());
            break;
        }
        default:
            return;
    }
    m_urlOpener->openUrl(QUrl(address));
}

void QuorvikBuddyViewController::openDJIParseTxtWebsite(QObject* /*sender*/) {
    m_urlOpener->openUrl(QUrl(QString::fromLatin1(HelpAddresses::kUtilityWebsite)));
}

QString QuorvikBuddyViewController::supportMailURL(const QString& version, const QString& systemName) {
    // Put together piece by piece: the address is full of "%20" and "%0A",
    // which QString::arg() would take for its own markers.
    QString product = QStringLiteral("Quorvik ") + version;
    product.replace(u' ', QStringLiteral("%20"));
    // The system's name comes from the system: everything in it that could
    // end the body or the address ("&", "#", a line break) is escaped.
    const QString system = QString::fromLatin1(QUrl::toPercentEncoding(systemName.simplified(), "/()"));
    // The mailbox sorts requests by this exact text, so it stays as it is: the
    // subject ends in an empty pair of parentheses, the body's last line names
    // the system.
    return QStringLiteral("mailto:") + QString::fromLatin1(HelpAddresses::kSupportAddress) +
           QStringLiteral("?subject=Quorvik%20Support%20Request%20()&body=%0A%0A%0A") + product +
           QStringLiteral("%0A") + system;
}

QString QuorvikBuddyViewController::shortVersionString() {
    return QStringLiteral(QUORVIK_VERSION);
}

void QuorvikBuddyViewController::setQuitButtonEnabled(bool enabled) {
    if (btnQuit()) {
        btnQuit()->setEnabled(enabled);
    }
}

void QuorvikBuddyViewController::loadStartAtLogin() {
    chkStartAtLogin()->setChecked(Autostart::isEnabled());
}

void QuorvikBuddyViewController::setStartAtLogin(bool enabled) {
    QString error;
    if (!Autostart::setEnabled(enabled, QCoreApplication::applicationFilePath(), &error)) {
        SystemLog::write(QStringLiteral("Start at login could not be changed: %1 (%2)")
                             .arg(Autostart::entryPath(), error));
    }
    // The box shows what is on the disk, whatever happened.
    loadStartAtLogin();
}

void QuorvikBuddyViewController::setSettings(LiveSettings* settings) {
    m_settings = settings;
}

LiveSettings* QuorvikBuddyViewController::settings() {
    if (!m_settings) {
        // Shown on its own, without the application controller.
        m_settings = new LiveSettings(Preferences(), this);
    }
    return m_settings;
}

void QuorvikBuddyViewController::forEachControl(
    const std::function<void(const Preferences::Setting&, QWidget*)>& visit) {
    for (const Preferences::Setting& setting : Preferences::table()) {
        if (setting.control) {
            if (auto* control = findChild<QWidget*>(QLatin1String(setting.control))) {
                visit(setting, control);
            }
        }
    }
}

void QuorvikBuddyViewController::loadPreferences() {
    const WatcherSettings settings = this->settings()->value();
    forEachControl([&](const Preferences::Setting& setting, QWidget* control) {
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            box->setChecked(settings.*std::get<bool WatcherSettings::*>(setting.member));
        } else if (auto* popUp = qobject_cast<QComboBox*>(control)) {
            selectItemWithTag(popUp, settings.*std::get<qint64 WatcherSettings::*>(setting.member));
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            loadPreferencesURLForKey(QString::fromLatin1(setting.key), field);
        }
    });
}

void QuorvikBuddyViewController::loadPreferencesURLForKey(const QString& key, QLineEdit* textField) {
    LineEditPathField field(textField);
    LocationRecordForm::loadPreferencesURLForKey(key, field, isSandboxed(), settings()->value());
}

void QuorvikBuddyViewController::selectedURL(const QString& path, const QString& key, QLineEdit* textField) {
    LineEditPathField field(textField);
    WatcherSettings chosen = settings()->value();
    LocationRecordForm::selectedURL(path, key, field, chosen);
    settings()->set(chosen);
}

void QuorvikBuddyViewController::savePreferences(QObject* /*sender*/) {
    SystemLog::write(QStringLiteral("savePreferences"));
    if (!m_ui) {
        return;  // no controls to save from
    }
    // The locations are kept as they are: only their choosers change them.
    WatcherSettings saved = settings()->value();
    forEachControl([&](const Preferences::Setting& setting, QWidget* control) {
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            saved.*std::get<bool WatcherSettings::*>(setting.member) = box->isChecked();
        } else if (auto* popUp = qobject_cast<QComboBox*>(control)) {
            saved.*std::get<qint64 WatcherSettings::*>(setting.member) = popUp->currentData().toLongLong();
        }
    });
    settings()->set(saved);
    if (m_delegate) {
        m_delegate->appPreferencesSaved();
    }
}

void QuorvikBuddyViewController::btnSelectConversionUtilityClick(QObject* /*sender*/) {
    runChooser(false, Preferences::keyOf(&WatcherSettings::conversionUtilityURL),
               txtFolderWatcherUtilityPath());
}

void QuorvikBuddyViewController::btnSelectFolderToWatchClick(QObject* /*sender*/) {
    runChooser(true, Preferences::keyOf(&WatcherSettings::folderURL), txtFolderWatcherPath());
}

void QuorvikBuddyViewController::runChooser(bool folder, const QString& key, QLineEdit* textField) {
    // The folder to watch, or the converter: a program.
    FileChooser::Options options;
    options.title = folder ? QStringLiteral("Choose the folder to watch")
                           : QStringLiteral("Choose the DJIParseTxt converter");
    options.message =
        folder ? QStringLiteral("Select folder to watch") : QStringLiteral("Select conversion utility");
    options.prompt = QStringLiteral("Select");
    options.startingFolder = FileChooser::desktopFolder();
    options.canCreateDirectories = folder;
    options.canChooseDirectories = folder;
    options.canChooseFiles = !folder;
    options.onlyPrograms = !folder;
    ++m_openChoosers;
    // The popover that shows this view controller is kept until the chooser
    // has finished (see QuorvikBuddyPopover), so a choice confirmed after the
    // popover has closed is still recorded and saved.
    QPointer<QuorvikBuddyViewController> self(this);
    m_fileChooser->choose(options, [self, key, textField](bool accepted, const QString& path) {
        if (!self) {
            return;  // the program is ending
        }
        // A converter that cannot run would only hold every flight log up:
        // it is not taken, and the message line says why.
        const std::optional<SetupState::Cause> problem =
            accepted && key == Preferences::keyOf(&WatcherSettings::conversionUtilityURL)
                ? SetupWatch::converterProblem(path)
                : std::nullopt;
        if (problem) {
            self->lblStatus()->setText(QStringLiteral("Not chosen: %1").arg(SetupState::describe(*problem)));
            ThemeColors::setTextColor(self->lblStatus(),
                                      ThemeColors::systemRed(self->lblStatus()->palette()));
        } else if (accepted) {
            self->selectedURL(path, key, textField);
        }
        self->savePreferences(nullptr);
        --self->m_openChoosers;
        emit self->chooserFinished();
    });
}
