# The library as its users take it: installed and found with find_package (or pkg-config), and
# added to another project with add_subdirectory. Both build the example in examples/embed/.
add_test(NAME Package.InstalledAndFoundByTheExample
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/installed-example.sh
                 ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${CMAKE_CXX_COMPILER})
add_test(NAME Package.AddedAsASubprojectBringsNoTestsOrBenchmarks
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/subproject-example.sh
                 ${PROJECT_SOURCE_DIR} ${CMAKE_CXX_COMPILER})
set_tests_properties(Package.InstalledAndFoundByTheExample Package.AddedAsASubprojectBringsNoTestsOrBenchmarks
                     PROPERTIES TIMEOUT 300 LABELS package)
