#include "updater/gui/message_boxes.h"

#include <QMessageBox>

namespace {
// Message texts separate their lines with CR LF; a label breaks lines at LF alone.
QString forDisplay(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
} // namespace

void MessageBoxes::information(const QString& text)
{
    QMessageBox::information(m_owner, QStringLiteral("Information"), forDisplay(text), QMessageBox::Ok);
}

void MessageBoxes::error(const QString& caption, const QString& text)
{
    QMessageBox::critical(m_owner, caption, forDisplay(text), QMessageBox::Ok);
}
