#pragma once
// Small controls of the layout: an image that opens a web address when
// clicked, and the validator of a field that takes whole numbers only.
#include <QLabel>
#include <QString>
#include <QValidator>

class URLImageView : public QLabel {
    Q_OBJECT
public:
    explicit URLImageView(QWidget* parent);
    QString URLString() const { return m_URLString; }
    void setURLString(const QString& url) { m_URLString = url; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_URLString;
};

// Whole numbers from 0 up: an empty field becomes "0"; "12a", "-3" and
// "1.5" are refused; "42" is taken.
class OnlyIntegerValueFormatter : public QValidator {
    Q_OBJECT
public:
    explicit OnlyIntegerValueFormatter(QObject* parent) : QValidator(parent) {}
    State validate(QString& input, int& position) const override;
};
