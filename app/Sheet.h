#pragma once
// A window-modal dialog standing for a sheet on the main window. Escape and
// the window's close button do not simply hide it: they ask onReject, so a
// sheet only goes away the way its controller decides.
#include <QDialog>
#include <functional>

class Sheet : public QDialog {
public:
    explicit Sheet(QWidget* window) : QDialog(window) { setWindowModality(Qt::WindowModal); }
    void setRejectHandler(std::function<void()> handler) { m_onReject = std::move(handler); }
    void reject() override {
        if (m_onReject) m_onReject();
    }

private:
    std::function<void()> m_onReject;
};
