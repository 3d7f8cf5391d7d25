#pragma once
// The user's defaults: values the user's choices stored (QSettings, kept
// between launches) over the registered defaults, which the application loads
// at start-up from its "UserDefaults" resource and keeps in memory only.
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QIODevice;

class UserDefaults {
public:
    // The application's defaults (organisation and application name of the
    // running application, ini format in the user's configuration folder).
    static UserDefaults& standard();

    // Adds to the registered defaults; a later registration of a key wins.
    void registerDefaults(const QVariantMap& defaults);
    // The stored value, else the registered default, else an invalid value.
    QVariant objectForKey(const QString& key) const;
    bool boolForKey(const QString& key) const { return objectForKey(key).toBool(); }
    void setObject(const QVariant& value, const QString& key);
    // Forgets the stored value; the registered default shows again.
    void removeObjectForKey(const QString& key);
    bool hasStoredValue(const QString& key) const { return m_settings.contains(key); }
    // The file the stored values live in (their section is [General]).
    QString fileName() const { return m_settings.fileName(); }

private:
    UserDefaults();

    QSettings m_settings;
    QVariantMap m_registered;
};

// The user-default keys of the application.
extern const char kLicenseAgreedKey[];        // "licenseAgreed": the end-user agreement was accepted
extern const char kLastFeedbackDateKey[];     // "lastFeedbackDate": when the feedback form was last offered
extern const char kInitialToolTipDelayKey[];  // "NSInitialToolTipDelay": milliseconds before a tooltip shows

// Reads a property list whose top element is a dictionary of keys with
// <true/>, <false/>, <integer>, <real>, <string> or <date> values. Answers
// false (error says why) for anything else.
bool ReadPropertyListDictionary(QIODevice& device, QVariantMap& out, QString& error);
