// The program's entry point: JUCE's application main over the application object.

#include "application/GenerateSettings.h"
#include "application/KorvelandoAppApplication.h"

START_JUCE_APPLICATION(velk::application::KorvelandoAppApplication<velk::application::GenerateSettings>)
