/*
 * Copies tag records field by field and tests them for emptiness; a null source fails the cast
 * like a foreign one and goes to TPersistent::Assign.
 */
#include "JEL/kit/JELGlobal.h"

void TJELTags::Assign(const TPersistent* source)
{
    if (const auto* tags = dynamic_cast<const TJELTags*>(source)) {
        if (tags == this)
            return;
        FInt32 = tags->FInt32;
        FInt64 = tags->FInt64;
        FBool = tags->FBool;
        FFloat = tags->FFloat;
        FText = tags->FText;
        return;
    }
    TPersistent::Assign(source);
}

bool TJELTags::IsEmpty() const
{
    return FInt32 == 0 && FInt64 == 0 && !FBool && FFloat == 0.0 && FText.isEmpty();
}
