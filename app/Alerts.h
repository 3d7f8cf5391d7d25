#pragma once
// Alerts: a message, an informative text and buttons. Tests install a hook
// that answers every alert in place of a person, so no alert ever waits in a
// test.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

class QWidget;

struct AlertRequest {
    QString message;
    QString informativeText;
    QStringList buttons;  // in order; the first is the default
    QMessageBox::Icon icon = QMessageBox::Warning;
    // Plain text the user can select and copy (a path to open by hand).
    bool selectableText = false;
};

// Shows the alert modally and waits; answers the index of the button pressed
// (0 for the first, also when the alert was closed another way).
int RunAlertModal(QWidget* parent, const AlertRequest& request);

// An alert shown modally whose words may change while it is up: a question
// about a job that ends before it is answered says so.
class ModalAlert {
public:
    ModalAlert(QWidget* parent, AlertRequest request) : m_parent(parent), m_request(std::move(request)) {}
    // As RunAlertModal. A hook is handed this alert's own request, so one
    // that waits before it answers sees the words change.
    int run();
    // New words for the alert while it is up (or before it is): the message,
    // the informative text and the buttons' titles, the same number of
    // buttons in the same order, so an answer keeps its index.
    void change(const AlertRequest& request);

private:
    QWidget* m_parent;
    AlertRequest m_request;
    QMessageBox* m_box = nullptr;  // while run() shows it
};

// Shows the alert as a sheet on window (window-modal) and returns at once;
// the alert goes away when a button is pressed.
void BeginAlertSheet(QWidget* window, const AlertRequest& request);

// A hook that answers alerts instead of showing them; an empty one shows them
// again. It runs on the UI thread, where the alerts are shown.
typedef std::function<int(const AlertRequest&)> AlertHook;
void SetAlertHook(AlertHook hook);
