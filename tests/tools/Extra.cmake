# The host tests run the built `zentrova` program as a separate process.
if(TARGET tests_tools)
  add_dependencies(tests_tools zentrova_host)
endif()
