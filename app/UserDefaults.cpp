/*
 * Layers values stored in an ini-format QSettings file over an in-memory map of registered
 * defaults, so a lookup checks the stored settings first. Writes and removals go straight to the
 * settings and are synced at once. A restricted XML property-list reader turns a dictionary into a
 * QVariantMap that can be passed to registerDefaults.
 */
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QXmlStreamReader>

const char kLicenseAgreedKey[] = "licenseAgreed";
const char kLastFeedbackDateKey[] = "lastFeedbackDate";
const char kInitialToolTipDelayKey[] = "NSInitialToolTipDelay";

UserDefaults::UserDefaults()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                 QCoreApplication::applicationName()) {}

UserDefaults& UserDefaults::standard() {
    // A function-local static built on the first call, which reads the organisation and
    // application names from QCoreApplication at that moment, so those must be set beforehand.
    static UserDefaults defaults;
    return defaults;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    for (QVariantMap::const_iterator it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    if (m_settings.contains(key)) return m_settings.value(key);
    return m_registered.value(key);
}

void UserDefaults::setObject(const QVariant& value, const QString& key) {
    m_settings.setValue(key, value);
    // sync writes the change to disk now instead of whenever QSettings next flushes.
    m_settings.sync();
}

void UserDefaults::removeObjectForKey(const QString& key) {
    m_settings.remove(key);
    m_settings.sync();
}

namespace {

bool ReadPropertyListValue(QXmlStreamReader& xml, QVariant& value, QString& error) {
    const QString type = xml.name().toString();
    if (type == QLatin1String("true") || type == QLatin1String("false")) {
        // Booleans are carried by the element's name in empty elements such as <true/>, so no text
        // is read; skipCurrentElement moves past the end tag.
        value = type == QLatin1String("true");
        xml.skipCurrentElement();
        return true;
    }
    const QString text = xml.readElementText();
    bool ok = true;
    if (type == QLatin1String("integer"))
        value = text.trimmed().toLongLong(&ok);
    else if (type == QLatin1String("real"))
        value = text.trimmed().toDouble(&ok);
    else if (type == QLatin1String("string"))
        value = text;
    else if (type == QLatin1String("date")) {
        const QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        ok = date.isValid();
        value = date;
    } else {
        error = QStringLiteral("unsupported value <%1>").arg(type);
        return false;
    }
    // Example: <integer>12a</integer> fails toLongLong and sets the error to: unreadable <integer>
    // value "12a".
    if (!ok) error = QStringLiteral("unreadable <%1> value \"%2\"").arg(type, text);
    return ok;
}

}  // namespace

bool ReadPropertyListDictionary(QIODevice& device, QVariantMap& out, QString& error) {
    QXmlStreamReader xml(&device);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) {
        error = QStringLiteral("not a property list");
        return false;
    }
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict")) {
        error = QStringLiteral("the property list holds no dictionary");
        return false;
    }
    QVariantMap values;
    // Entries alternate key then value; readNextStartElement returns false both at the
    // dictionary's end tag and on an XML error, which hasError tells apart below.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key")) {
            error = QStringLiteral("a value without a key");
            return false;
        }
        const QString key = xml.readElementText();
        if (!xml.readNextStartElement()) {
            error = QStringLiteral("the key \"%1\" has no value").arg(key);
            return false;
        }
        QVariant value;
        if (!ReadPropertyListValue(xml, value, error)) return false;
        values.insert(key, value);
    }
    if (xml.hasError()) {
        error = xml.errorString();
        return false;
    }
    // out is only assigned after full success, so a failed read leaves the caller's map as it was.
    out = values;
    return true;
}
