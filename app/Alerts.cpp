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

int RunAlertModal(QWidget* parent, const AlertRequest& request) { return ModalAlert(parent, request).run(); }

int ModalAlert::run() {
    if (Hook()) return Hook()(m_request);
    QMessageBox* box = MakeAlert(m_parent, m_request);
    m_box = box;
    box->exec();
    m_box = nullptr;
    QAbstractButton* clicked = box->clickedButton();
    const int answer = clicked ? clicked->property("alertIndex").toInt() : 0;
    delete box;
    return answer;
}

void ModalAlert::change(const AlertRequest& request) {
    m_request.message = request.message;
    m_request.informativeText = request.informativeText;
    for (int i = 0; i < m_request.buttons.size() && i < request.buttons.size(); ++i)
        m_request.buttons[i] = request.buttons[i];
    if (!m_box) return;
    m_box->setText(m_request.message);
    m_box->setInformativeText(m_request.informativeText);
    for (QAbstractButton* button : m_box->buttons()) {
        const int index = button->property("alertIndex").toInt();
        if (index >= 0 && index < m_request.buttons.size()) button->setText(m_request.buttons[index]);
    }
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
