# thrum_module(<name> SOURCES ... TESTS ... LIBS ...)
#
# Adds one folder's sources to thrum_lib and its tests to thrum_tests (when
# THRUM_TESTS builds it). The sources also form a library thrum_mod_<name> (an
# object library, or an interface library for a header-only folder), so that a
# benchmark can link only what it measures.
# Every listed file must exist: a missing one stops the configuration.
function(thrum_module name)
  cmake_parse_arguments(M "" "" "SOURCES;TESTS;LIBS" ${ARGN})
  list(TRANSFORM M_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM M_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  foreach(file IN LISTS M_SOURCES M_TESTS)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "thrum_module(${name}): listed file ${file} does not exist")
    endif()
  endforeach()
  set(compiled ${M_SOURCES})
  list(FILTER compiled INCLUDE REGEX "\\.cc$")
  if(compiled)
    add_library(thrum_mod_${name} OBJECT ${M_SOURCES})
    target_include_directories(thrum_mod_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(thrum_mod_${name} PUBLIC Threads::Threads ${M_LIBS})
    target_sources(thrum_lib PRIVATE $<TARGET_OBJECTS:thrum_mod_${name}>)
  else()
    add_library(thrum_mod_${name} INTERFACE)
    target_include_directories(thrum_mod_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(thrum_mod_${name} INTERFACE Threads::Threads ${M_LIBS})
  endif()
  target_link_libraries(thrum_lib PUBLIC ${M_LIBS})
  if(M_TESTS AND THRUM_TESTS)
    target_sources(thrum_tests PRIVATE ${M_TESTS})
  endif()
endfunction()
