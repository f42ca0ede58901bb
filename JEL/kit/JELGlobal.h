#pragma once

// What every control of the kit shares: the tag record and the two kit enumerations.

#include "JEL/kit/KitPlatform.h"

#include <QMetaType>
#include <QObject>
#include <QString>

namespace JELGlobal {
Q_NAMESPACE

// Where a button draws its border lines.
enum TJELBorderLine { blNone, blFrame, blTop, blBottom, blLeft, blRight, blLeftRight, blTopBottom };
Q_ENUM_NS(TJELBorderLine)

// Role of a tool button in a record-navigation bar; stored by the kit, read by the application.
enum TJELPanelBtn { pbFirst, pbPrior, pbNext, pbLast, pbInsert, pbDelete, pbPost, pbCancel, pbRefresh };
Q_ENUM_NS(TJELPanelBtn)

} // namespace JELGlobal

using JELGlobal::TJELBorderLine;
using JELGlobal::TJELPanelBtn;
using enum JELGlobal::TJELBorderLine;
using enum JELGlobal::TJELPanelBtn;

// The tag record: a typed place for application data on a kit control. The kit never reads it.
// Each kit control owns one (JELTags); writing the property copies the values through Assign.
class TJELTags : public TPersistent
{
    Q_GADGET
    Q_PROPERTY(qint32 Int32 READ Int32 WRITE setInt32)
    Q_PROPERTY(qint64 Int64 READ Int64 WRITE setInt64)
    Q_PROPERTY(bool Bool READ Bool WRITE setBool)
    Q_PROPERTY(double Float READ Float WRITE setFloat)
    Q_PROPERTY(QString Text READ Text WRITE setText)

public:
    TJELTags() = default;
    TJELTags(const TJELTags&) = delete;
    TJELTags& operator=(const TJELTags&) = delete;

    // Copies Int32, Int64, Bool, Float and Text from another tag record (or a class derived from
    // it). Any other source, or none, raises EConvertError and leaves the values as they were.
    void Assign(const TPersistent* source) override;
    QString ClassName() const override { return QStringLiteral("TJELTags"); }

    // True while all five values are zero, False or empty (nothing worth storing).
    bool IsEmpty() const;

    qint32 Int32() const { return FInt32; }
    void setInt32(qint32 v) { FInt32 = v; }
    qint64 Int64() const { return FInt64; }
    void setInt64(qint64 v) { FInt64 = v; }
    bool Bool() const { return FBool; }
    void setBool(bool v) { FBool = v; }
    double Float() const { return FFloat; }
    void setFloat(double v) { FFloat = v; }
    QString Text() const { return FText; }
    void setText(const QString& v) { FText = v; }

private:
    qint32 FInt32 = 0;
    qint64 FInt64 = 0;
    bool FBool = false;
    double FFloat = 0.0;
    QString FText;
};

Q_DECLARE_METATYPE(TJELTags*)
