#include "Alerts.h"

#include <QLabel>
#include <QPushButton>

namespace {

AlertHook& Hook() {
    static AlertHook hook;
    return hook;
}

QMessageBox* MakeAlert(QWidget* parent, const AlertRequest& request) {
    QMessageBox* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("alert"));
    box->setIcon(request.icon);
    box->setText(request.message);
    box->setInformativeText(request.informativeText);
    if (request.selectableText) {
        // The message box keeps its two texts in labels of its own; both
        // become plain, selectable text (a path may hold '<' or '&').
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->objectName() != QLatin1String("qt_msgbox_label") &&
                label->objectName() != QLatin1String("qt_msgbox_informativelabel"))
                continue;
            label->setTextFormat(Qt::PlainText);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            // Wide enough that a path reads on a line or two.
            label->setMinimumWidth(420);
        }
    }
    for (int i = 0; i < request.buttons.size(); ++i) {
        QPushButton* button = box->addButton(request.buttons[i], QMessageBox::AcceptRole);
        button->setObjectName(QStringLiteral("alertButton%1").arg(i));
        button->setProperty("alertIndex", i);
        if (i == 0) {
            box->setDefaultButton(button);
            // Escape, the close box and the application's quitting close
            // the alert as its first button does; without an escape button
            // a message box refuses to close and would hold the quit up.
            box->setEscapeButton(button);
        }
    }
    return box;
}

}  // namespace

int RunAlertModal(QWidget* parent, const AlertRequest& request) {
    if (Hook()) return Hook()(request);
    QMessageBox* box = MakeAlert(parent, request);
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    const int answer = clicked ? clicked->property("alertIndex").toInt() : 0;
    delete box;
    return answer;
}

void BeginAlertSheet(QWidget* window, const AlertRequest& request) {
    if (Hook()) {
        Hook()(request);
        return;
    }
    QMessageBox* box = MakeAlert(window, request);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void SetAlertHook(AlertHook hook) { Hook() = std::move(hook); }
