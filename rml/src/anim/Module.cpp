#include "anim/ElementAnimation.h"
#include "core/Modules.h"
#include "dom/Hooks.h"
#include "dom/UpdateLoop.h"

// The animation module: the animation step of Context::Update, the style change hook that starts
// transitions and keyframe animations, and pausing when a subtree leaves its parent.

namespace Rml::Detail {

namespace {

class AnimationObserver final : public DomObserver {
public:
    void OnDetach(Element& root) override { PauseAnimations(root); }
};

AnimationObserver& Observer()
{
    static AnimationObserver observer;
    return observer;
}

bool InitialiseAnimation()
{
    AddDomObserver(ModuleId::kAnim, &Observer());
    SetUpdateStep(UpdateStep::kAnimation, &AdvanceAnimations);
    SetStyleChangeHook(&OnStyleChange);
    SetUpdateDelayQuery(&AnimationUpdateDelay);
    return true;
}

void ShutdownAnimation()
{
    SetUpdateDelayQuery(nullptr);
    SetStyleChangeHook(nullptr);
    SetUpdateStep(UpdateStep::kAnimation, nullptr);
    RemoveDomObserver(&Observer());
    ClearAnimationRegistry();
}

const bool kRegistered =
    RegisterModule({ModuleId::kAnim, &InitialiseAnimation, &ShutdownAnimation, ShutdownOrder::kRegistries});

} // namespace
} // namespace Rml::Detail
