# Settings records (header-only, namespace velk::application): the program's compiled-in settings
# record and the product service's configuration made from it. The application shell makes the
# record; the user interface, which links before the shell, reads both.
tovlin_add_library(settings
  HEADERS
    application/ServiceSettings.h
    application/Settings.h
  PUBLIC_DEPS tovlin::service tovlin::juce_gui)
