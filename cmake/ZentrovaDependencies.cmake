# What the library links against, found the same way by the build itself and by the installed
# package (ZentrovaConfig.cmake), so a consumer gets exactly the targets the library was built with.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbis vorbisenc vorbisfile ogg)
# MP3 is decoded by libmpg123; LAME only encodes.
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)

# LAME's pkg-config file is missing on some systems: the library is looked up by name instead.
if(NOT TARGET Zentrova::mp3lame)
  find_library(ZENTROVA_MP3LAME_LIBRARY mp3lame REQUIRED)
  add_library(Zentrova::mp3lame UNKNOWN IMPORTED)
  set_target_properties(Zentrova::mp3lame PROPERTIES IMPORTED_LOCATION "${ZENTROVA_MP3LAME_LIBRARY}")
endif()
