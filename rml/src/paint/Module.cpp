#include "core/Modules.h"
#include "dom/Hooks.h"
#include "paint/ImagePaint.h"
#include "paint/PaintState.h"

#include "Rml/ElementInstancer.h"
#include "Rml/Factory.h"

// The paint module: the built-in `img` and `image()` decorator, and the paint caches of elements
// that leave their document (they would otherwise hold geometry of a render manager that may go).

namespace Rml::Detail {

namespace {

ElementInstancerGeneric<ElementImage>& ImageInstancer()
{
    static ElementInstancerGeneric<ElementImage> instancer;
    return instancer;
}

ImageDecoratorInstancer& ImageDecorators()
{
    static ImageDecoratorInstancer instancer;
    return instancer;
}

void ResetSubtree(Element& element)
{
    if (PaintState* state = FindPaintState(element))
        state->Reset();
    for (const ElementPtr& child : ElementAccess::Data(element).children)
        ResetSubtree(*child);
}

class PaintObserver final : public DomObserver {
public:
    void OnDetach(Element& root) override { ResetSubtree(root); }
};

PaintObserver& Observer()
{
    static PaintObserver observer;
    return observer;
}

bool InitialisePaint()
{
    Factory::RegisterElementInstancer("img", &ImageInstancer());
    Factory::RegisterDecoratorInstancer("image", &ImageDecorators());
    AddDomObserver(ModuleId::kPaint, &Observer());
    return true;
}

void ShutdownPaint()
{
    RemoveDomObserver(&Observer());
}

const bool kRegistered = RegisterModule({ModuleId::kPaint, &InitialisePaint, &ShutdownPaint, ShutdownOrder::kTextures});

} // namespace
} // namespace Rml::Detail
