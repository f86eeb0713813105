# The host tests run the built `zentrova` program as a separate process; a few of the host's own
# classes are also tested directly, compiled into the test program.
if(TARGET tests_tools)
  add_dependencies(tests_tools zentrova_host)
  target_sources(tests_tools PRIVATE
    ${PROJECT_SOURCE_DIR}/tools/zentrova/LazyLibrary.cpp
    ${PROJECT_SOURCE_DIR}/tools/zentrova/RenderProgress.cpp
    ${PROJECT_SOURCE_DIR}/tools/zentrova/StderrLogDestination.cpp
    ${PROJECT_SOURCE_DIR}/tools/zentrova/StopSignals.cpp)
  target_link_libraries(tests_tools PRIVATE ${CMAKE_DL_LIBS})
  target_include_directories(tests_tools PRIVATE ${PROJECT_SOURCE_DIR}/tools)
endif()
# A library the host tests preload into the host to make a folder's fsync fail (EIO).
if(TARGET tests_tools)
  add_library(zentrova_fail_folder_sync SHARED ${CMAKE_CURRENT_LIST_DIR}/shims/FailFolderSync.cpp)
  add_dependencies(tests_tools zentrova_fail_folder_sync)
  target_compile_definitions(tests_tools PRIVATE
    ZENTROVA_FAIL_FOLDER_SYNC="$<TARGET_FILE:zentrova_fail_folder_sync>")
endif()
# A library the host tests preload into the host to strike while it puts its output files in
# place: a signal between two renames, a failing sync, a kill before a private file is removed.
if(TARGET tests_tools)
  add_library(zentrova_output_faults SHARED ${CMAKE_CURRENT_LIST_DIR}/shims/OutputFaults.cpp)
  add_dependencies(tests_tools zentrova_output_faults)
  target_compile_definitions(tests_tools PRIVATE
    ZENTROVA_OUTPUT_FAULTS="$<TARGET_FILE:zentrova_output_faults>")
endif()
# The stop signals' wake-up, waited on by another thread; a library loaded on first use by several.
if(TARGET tests_tools_threads)
  target_sources(tests_tools_threads PRIVATE
    ${PROJECT_SOURCE_DIR}/tools/zentrova/StopSignals.cpp
    ${PROJECT_SOURCE_DIR}/tools/zentrova/LazyLibrary.cpp)
  target_link_libraries(tests_tools_threads PRIVATE ${CMAKE_DL_LIBS})
  target_include_directories(tests_tools_threads PRIVATE ${PROJECT_SOURCE_DIR}/tools)
endif()
