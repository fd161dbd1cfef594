# The expected content of a model file is a constant of that file, pinned in
# scripts/pins/<file name>.sha256 as one line "<SHA-256> <byte size>" (of a placed file's
# unpacked content; of a file carried in the program, as it is). A pin left empty says that this
# build carries no identity for the file: the program then treats the model as not available,
# whatever file is placed.
# velmora_model_pin(<file name> <digest variable> <bytes variable>) reads one pin at configure
# time; editing a pin configures the build again.
function(velmora_model_pin file digest_var bytes_var)
  set(pin "${PROJECT_SOURCE_DIR}/scripts/pins/${file}.sha256")
  if(NOT EXISTS "${pin}")
    message(FATAL_ERROR "${pin} is missing: a model needs its pin, empty where the build has no identity for it")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pin}")
  file(READ "${pin}" text)
  string(STRIP "${text}" text)
  if(text STREQUAL "")
    set(${digest_var} "" PARENT_SCOPE)
    set(${bytes_var} 0 PARENT_SCOPE)
    return()
  endif()
  if(NOT text MATCHES "^([0-9a-f]+) +([1-9][0-9]*)$")
    message(FATAL_ERROR "${pin} must hold \"<SHA-256> <byte size>\" on one line, or nothing")
  endif()
  set(digest "${CMAKE_MATCH_1}")
  set(bytes "${CMAKE_MATCH_2}")
  string(LENGTH "${digest}" digest_length)
  if(NOT digest_length EQUAL 64)
    message(FATAL_ERROR "${pin}: the SHA-256 must have 64 lower-case hexadecimal digits")
  endif()
  set(${digest_var} "${digest}" PARENT_SCOPE)
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
endfunction()
