tovlin_add_test(core_tests
  SRCS
    model/IdentitiesTest.cpp
    model/SemanticVersionTest.cpp
    model/events/EventBusTest.cpp
    model/events/EventCatalogueTest.cpp
    debug/LogTest.cpp
    debug/RepeatedLineLimiterTest.cpp
    concurrency/TaskThreadsTest.cpp
    util/events/DebouncerTest.cpp
    util/text/TextTest.cpp
    util/FlagSetTest.cpp
    util/FlatHashMapTest.cpp
  DEPS tovlin::core spdlog::spdlog)
