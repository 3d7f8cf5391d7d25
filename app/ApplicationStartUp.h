#pragma once
// What runs before the first window: the engine's application information,
// GMime's parser options, UTF-8 file paths, the registered user defaults from
// the "UserDefaults" resource, the tooltip delay, and the pump that drains
// the engine's main queue on the UI thread.
#include <QProxyStyle>

class QApplication;

void StartUp(QApplication& app);

// The application's style: the platform's, with tooltips appearing after
// the user default "NSInitialToolTipDelay" (milliseconds).
class VelquistStyle : public QProxyStyle {
    Q_OBJECT
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
};
