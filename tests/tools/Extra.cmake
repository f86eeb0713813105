# The host tests run the built `zentrova` program as a separate process; a few of the host's own
# classes are also tested directly, compiled into the test program.
if(TARGET tests_tools)
  add_dependencies(tests_tools zentrova_host)
  target_sources(tests_tools PRIVATE
    ${PROJECT_SOURCE_DIR}/tools/zentrova/RenderProgress.cpp
    ${PROJECT_SOURCE_DIR}/tools/zentrova/StderrLogDestination.cpp
    ${PROJECT_SOURCE_DIR}/tools/zentrova/StopSignals.cpp)
  target_include_directories(tests_tools PRIVATE ${PROJECT_SOURCE_DIR}/tools)
endif()
