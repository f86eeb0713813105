# The control server against independent peers: curl, a headless Chromium page (npm playwright-core
# driving Debian's chromium) and the npm "ws" client, each script running `zentrova serve --port 0`
# on a temporary asset tree under a time-out.
find_program(ZENTROVA_NODE node)
if(ZENTROVA_NODE)
  set(zentrova_control_peers ${CMAKE_CURRENT_LIST_DIR}/peers)
  foreach(script curl browser ws_client)
    add_test(NAME network_control_peer_${script}
             COMMAND ${ZENTROVA_NODE} ${zentrova_control_peers}/${script}.js)
    set_tests_properties(network_control_peer_${script} PROPERTIES
      TIMEOUT 300
      ENVIRONMENT "ZENTROVA_HOST=$<TARGET_FILE:zentrova_host>;NODE_PATH=${PROJECT_SOURCE_DIR}/tests/peers/node_modules")
  endforeach()
  if(TARGET tests_network_control)
    add_dependencies(tests_network_control zentrova_host)
  endif()
endif()

# The threads tests count the yields of the server's threads through a sched_yield of their own.
if(TARGET tests_network_control_threads)
  target_sources(tests_network_control_threads PRIVATE ${CMAKE_CURRENT_LIST_DIR}/YieldCounter.cpp)
endif()

# The quota tests preload into the server the library that stops it just before it puts an output
# file in place (tests/tools/shims/OutputFaults.cpp, built with the host tests).
if(TARGET tests_network_control)
  add_dependencies(tests_network_control zentrova_output_faults)
  target_compile_definitions(tests_network_control PRIVATE
    ZENTROVA_OUTPUT_FAULTS="$<TARGET_FILE:zentrova_output_faults>")
endif()
