#pragma once

// What every control of the kit shares: the tag record and the two kit enumerations.

#include "JEL/kit/KitPlatform.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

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

// The tag record of a kit control. Every kit control derives from this class besides its widget
// base: it owns exactly one TJELTags, created with the control and freed with it. JELTags() gives
// the record; setJELTags() copies the values of another record into it (Assign) and never takes
// the other record over. The five values are also properties of the control of their own
// (JEL_TAGS_PROPERTIES), so that a form file stores them: Qt Designer and uic know no nested objects.
class TJELTagOwner
{
public:
    TJELTags* JELTags() const { return FJELTags.get(); }
    // Copies the values of tags into the control's own record (EConvertError for none).
    void setJELTags(const TJELTags* tags) { FJELTags->Assign(tags); }

    qint32 JELTagsInt32() const { return FJELTags->Int32(); }
    void setJELTagsInt32(qint32 v) { FJELTags->setInt32(v); }
    qint64 JELTagsInt64() const { return FJELTags->Int64(); }
    void setJELTagsInt64(qint64 v) { FJELTags->setInt64(v); }
    bool JELTagsBool() const { return FJELTags->Bool(); }
    void setJELTagsBool(bool v) { FJELTags->setBool(v); }
    double JELTagsFloat() const { return FJELTags->Float(); }
    void setJELTagsFloat(double v) { FJELTags->setFloat(v); }
    QString JELTagsText() const { return FJELTags->Text(); }
    void setJELTagsText(const QString& v) { FJELTags->setText(v); }

protected:
    TJELTagOwner() : FJELTags(std::make_unique<TJELTags>()) {}
    ~TJELTagOwner() = default;
    TJELTagOwner(const TJELTagOwner&) = delete;
    TJELTagOwner& operator=(const TJELTagOwner&) = delete;

private:
    std::unique_ptr<TJELTags> FJELTags;
};

// The properties of a kit control's tag record, for the class declaration of every kit control
// (a TJELTagOwner): JELTags, the record itself, for code; JELTagsInt32, JELTagsInt64, JELTagsBool,
// JELTagsFloat and JELTagsText, its values, for the designer and the form file.
#define JEL_TAGS_PROPERTIES                                                                                  \
    Q_PROPERTY(TJELTags* JELTags READ JELTags WRITE setJELTags DESIGNABLE false STORED false)                \
    Q_PROPERTY(qint32 JELTagsInt32 READ JELTagsInt32 WRITE setJELTagsInt32)                                  \
    Q_PROPERTY(qint64 JELTagsInt64 READ JELTagsInt64 WRITE setJELTagsInt64)                                  \
    Q_PROPERTY(bool JELTagsBool READ JELTagsBool WRITE setJELTagsBool)                                       \
    Q_PROPERTY(double JELTagsFloat READ JELTagsFloat WRITE setJELTagsFloat)                                  \
    Q_PROPERTY(QString JELTagsText READ JELTagsText WRITE setJELTagsText)
