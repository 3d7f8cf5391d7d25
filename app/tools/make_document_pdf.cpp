// Prints one of the application's own documents (an HTML file of
// app/resources/guides) to a PDF during the build:
//   velquist_document_pdf INPUT.html OUTPUT.pdf
// Runs without a display (Qt's offscreen platform).
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT.html OUTPUT.pdf\n", argv[0]);
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument document;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10.5);
    document.setDefaultFont(font);
    document.setDefaultStyleSheet(
        QStringLiteral("h1 { color: #1f4e8c; } h2 { color: #1f4e8c; margin-top: 14px; }"
                       " li { margin-bottom: 3px; }"));
    document.setHtml(QString::fromUtf8(input.readAll()));

    const QString outputPath = QString::fromLocal8Bit(argv[2]);
    QPdfWriter pdf(outputPath);
    pdf.setTitle(document.metaInformation(QTextDocument::DocumentTitle));
    pdf.setCreator(QStringLiteral("Velquist"));
    // The text document keeps a margin of its own (2 cm) when it prints.
    pdf.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    document.print(&pdf);
    if (!QFile::exists(outputPath)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
