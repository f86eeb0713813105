# Seed replays of every fuzz target (the network parsers' and the audio decoders'): every input of
# fuzz/corpus/<target>/ (a finding, once added there, stays a regression test) runs through the
# fuzzing entry point in this build, with its sanitizers.
foreach(target decoders frame_decoder http_request json_rpc_request multipart url)
  add_executable(fuzz_replay_${target}
    ${PROJECT_SOURCE_DIR}/fuzz/${target}.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(fuzz_replay_${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(fuzz_replay_${target} PRIVATE -Wall -Wextra)
  target_link_libraries(fuzz_replay_${target} PRIVATE Zentrova::zentrova)
  add_test(NAME FuzzSeeds.${target}
           COMMAND fuzz_replay_${target} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(FuzzSeeds.${target} PROPERTIES TIMEOUT 300)
endforeach()
