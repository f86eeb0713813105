# The WebSocket server against independent peers: node (raw sockets and the npm "ws" client),
# curl and openssl, each script driving its own test server on 127.0.0.1 under a time-out.
set(zentrova_server_peers ${CMAKE_CURRENT_LIST_DIR}/peers)

add_executable(zentrova_test_server ${zentrova_server_peers}/TestServerMain.cpp)
target_compile_options(zentrova_test_server PRIVATE -Wall -Wextra)
target_link_libraries(zentrova_test_server PRIVATE Zentrova::zentrova)

find_program(ZENTROVA_NODE node)
if(ZENTROVA_NODE)
  foreach(script conformance ws_client limits curl tls)
    add_test(NAME network_server_peer_${script}
             COMMAND ${ZENTROVA_NODE} ${zentrova_server_peers}/${script}.js)
    set_tests_properties(network_server_peer_${script} PROPERTIES
      TIMEOUT 240
      ENVIRONMENT "ZENTROVA_TEST_SERVER=$<TARGET_FILE:zentrova_test_server>;NODE_PATH=${PROJECT_SOURCE_DIR}/tests/peers/node_modules")
  endforeach()
else()
  message(WARNING "node not found: the WebSocket peer scripts will not run (scripts/setup installs it)")
endif()
