# thrum_module(<name> SOURCES ... TESTS ... LIBS ... DEPS ...)
#
# Adds one module's sources to thrum_lib and its tests to thrum_tests. The module's
# sources also form a library thrum_mod_<name> (an object library, or an interface
# library for a header-only module). With THRUM_MODULE_TESTS a test binary
# thrum_<name>_tests is built from this module and the modules named in DEPS only,
# so a module can be built and tested while others are unfinished. DEPS must name
# every module this one uses, directly or not.
function(thrum_module name)
  cmake_parse_arguments(M "" "" "SOURCES;TESTS;LIBS;DEPS" ${ARGN})
  list(TRANSFORM M_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM M_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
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
  if(M_TESTS)
    target_sources(thrum_tests PRIVATE ${M_TESTS})
    if(THRUM_MODULE_TESTS)
      add_executable(thrum_${name}_tests ${M_TESTS})
      target_link_libraries(thrum_${name}_tests PRIVATE thrum_mod_${name} GTest::gmock_main)
      foreach(dep IN LISTS M_DEPS)
        target_link_libraries(thrum_${name}_tests PRIVATE thrum_mod_${dep})
      endforeach()
      target_compile_definitions(thrum_${name}_tests PRIVATE
        THRUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()
