/*
 * Copies values between persistent objects and switches the application's Qt style. Assign leaves
 * the copying to the source's AssignTo. TStyleManager remembers the chosen and the default style
 * name in two function statics, from which the active name is derived.
 */
#include "JEL/kit/KitPlatform.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

void TPersistent::Assign(const TPersistent* source)
{
    // A null source, or one whose AssignTo answers false, ends in the exception; null is named
    // "nil" there.
    if (source && source->AssignTo(this))
        return;
    const QString from = source ? source->ClassName() : QStringLiteral("nil");
    throw EConvertError(QStringLiteral("Cannot assign a %1 to a %2").arg(from, ClassName()));
}

bool TPersistent::AssignTo(TPersistent*) const
{
    return false;
}

namespace {
// Name of the style chosen through TStyleManager::SetStyle; empty while the default is in use.
QString& chosenStyle()
{
    static QString name;
    return name;
}
QString& defaultStyle()
{
    static QString name;
    return name;
}
} // namespace

bool TStyleManager::SetStyle(const QString& name)
{
    if (!qApp)
        return false;
    // The default is recorded once, before the first switch, since afterwards the application's
    // style would be the chosen one.
    if (defaultStyle().isEmpty())
        defaultStyle() = QApplication::style()->name();
    if (name.isEmpty() || name.compare(QLatin1String("Windows"), Qt::CaseInsensitive) == 0) {
        if (!chosenStyle().isEmpty())
            QApplication::setStyle(defaultStyle());
        chosenStyle().clear();
        return true;
    }
    if (!QStyleFactory::keys().contains(name, Qt::CaseInsensitive))
        return false;
    QApplication::setStyle(name);
    chosenStyle() = name;
    return true;
}

QString TStyleManager::ActiveStyleName()
{
    // A chosen style takes precedence over a style sheet.
    if (!chosenStyle().isEmpty())
        return chosenStyle();
    if (qApp && !qApp->styleSheet().isEmpty())
        return QStringLiteral("StyleSheet");
    return QStringLiteral("Windows");
}

bool TStyleManager::IsCustomStyleActive()
{
    return ActiveStyleName() != QLatin1String("Windows");
}

QColor TStyleManager::BorderColor(const QWidget* w)
{
    const QPalette pal = w ? w->palette() : QApplication::palette();
    return pal.color(QPalette::Active, QPalette::Mid);
}
