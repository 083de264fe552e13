#pragma once

#include "Rml/Types.h"

// The parts of Context::Update that belong to the context itself: the clock read once per
// update, requested updates, dp-ratio changes, the OnUpdate registry and the next-update delay.

namespace Rml::Detail {

/** Step 2 of Update, after closed documents are gone: reads the clock, drops requests that are
    due, and applies a changed dp ratio (documents restyled, OnDpRatioChange on every element of
    the documents open when it was set). */
void BeginUpdate(Context& context);
/** SetDensityIndependentPixelRatio stored a new ratio: the documents open now hear
    OnDpRatioChange at the next Update, if the ratio still differs then. */
void NoteDpRatioChange(Context& context);
/** The clock as read at the start of the context's current (or last) Update. */
double GetUpdateTime(Context& context);

/** Context::RequestNextUpdate and GetNextUpdateDelay. */
void RequestUpdate(Context& context, double delay);
double NextUpdateDelay(const Context& context);
/** What a module above dom adds to the next-update delay (the animations); null for nothing. */
using UpdateDelayQuery = double (*)(Context& context);
void SetUpdateDelayQuery(UpdateDelayQuery query);

/** The instancer of plain elements (the default "*"); elements made by any other are custom. */
ElementInstancer* DefaultElementInstancer();

/** Installs and removes the OnUpdate step and the registry of custom elements behind it (the
    dom module's start and stop). */
void InstallOnUpdate();
void UninstallOnUpdate();

} // namespace Rml::Detail
