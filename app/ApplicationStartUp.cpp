/*
 * Sets the application's identity and prepares process-wide state once before any window:
 * application info, GMime, UTF-8 paths, defaults registered from a bundled property list, and a
 * tooltip delay. VelquistStyle then reads that delay back from the user defaults each time Qt asks
 * for the tooltip wake-up hint, so a later change of the default takes effect without a restart.
 */
#include "ApplicationStartUp.h"

#include <QApplication>
#include <QFile>

#include <boost/make_shared.hpp>

#include "Images.h"
#include "KVAppInfo.h"
#include "MainThread.h"
#include "UserDefaults.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "mail/GMimeStreamKVData.h"

namespace {

void RegisterUserDefaults() {
    QFile resource(QStringLiteral(":/UserDefaults.plist"));
    QVariantMap defaults;
    QString error;
    // A missing or unreadable resource is logged, and startup goes on without registered defaults.
    if (!resource.open(QIODevice::ReadOnly) || !ReadPropertyListDictionary(resource, defaults, error)) {
        ReportErrorLine("StartUp : RegisterUserDefaults", "the UserDefaults resource cannot be read: %s",
                        qPrintable(error));
        return;
    }
    UserDefaults::standard().registerDefaults(defaults);
}

}  // namespace

void StartUp(QApplication& app) {
    const BundleInfoDictionary& info = MainBundleInfo();
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationName(QString::fromStdString(GetBundleDisplayName(info)));
    QCoreApplication::setApplicationVersion(QString::fromStdString(GetBundleShortVersion(info)));
    QGuiApplication::setDesktopFileName(QStringLiteral("velquist-qt"));

    GetAppInfoHolder() = boost::make_shared<KVAppInfo>();
    // GMime's default parser options, set once before any parse can run.
    KorvaneMIMEEngineCommon::InitializeGMimeForEngine();
    KVFileSystem::UseUTF8ForPaths();
    RegisterUserDefaults();
    // Stored on every start, after registration; VelquistStyle reads this key back in
    // milliseconds.
    UserDefaults::standard().setObject(250, QLatin1String(kInitialToolTipDelayKey));

    app.setStyle(new VelquistStyle);
    app.setWindowIcon(QIcon(ImageNamed(QStringLiteral("Outlook2015Logo.png"), QSize(128, 128))));
    new MainQueuePump(&app);
}

int VelquistStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay) {
        bool ok = false;
        const int delay = UserDefaults::standard().objectForKey(QLatin1String(kInitialToolTipDelayKey)).toInt(&ok);
        // A value that is missing, not a number or negative falls back to the platform style's own
        // delay.
        if (ok && delay >= 0) return delay;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
