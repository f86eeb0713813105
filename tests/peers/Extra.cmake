# Hostile peers (node scripts; their npm packages are locked here) against the WebSocket server's
# test program (built in tests/network/server) or `zentrova serve`, each script under a time-out.
find_program(ZENTROVA_NODE node)
if(ZENTROVA_NODE)
  file(GLOB zentrova_hostile_peers CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.js)
  foreach(script ${zentrova_hostile_peers})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME hostile_peer_${name} COMMAND ${ZENTROVA_NODE} ${script})
    set_tests_properties(hostile_peer_${name} PROPERTIES
      TIMEOUT 240
      ENVIRONMENT "ZENTROVA_TEST_SERVER=$<TARGET_FILE:zentrova_test_server>;ZENTROVA_HOST=$<TARGET_FILE:zentrova_host>;NODE_PATH=${CMAKE_CURRENT_LIST_DIR}/node_modules")
  endforeach()
endif()
# The reserve script's last check opens its sessions one after another behind a flood the server
# answers as fast as it can: each newcomer waits its turn there, and on two loaded cores the check
# alone takes minutes.
if(TEST hostile_peer_reserve)
  set_tests_properties(hostile_peer_reserve PROPERTIES TIMEOUT 480)
endif()
