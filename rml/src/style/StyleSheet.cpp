#include "core/Stub.h"

#include "Rml/ElementDocument.h"
#include "Rml/StyleSheet.h"

namespace Rml {

namespace Detail {
struct StyleSheetData {};
} // namespace Detail

StyleSheet::StyleSheet() = default;

StyleSheet::~StyleSheet() = default;

const Sprite* StyleSheet::GetSprite(const String& /*name*/) const
{
    return nullptr;
}

const StyleSheet* ElementDocument::GetStyleSheet() const
{
    RML_STUB();
    static const StyleSheet empty;
    return &empty;
}

} // namespace Rml
