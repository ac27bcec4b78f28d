# One static library per subsystem folder; sources are picked up by glob so that
# adding a file needs no edit here.
set(TW_LINKED_LIBRARIES "" CACHE INTERNAL "")

function(tw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set(TW_LINKED_LIBRARIES ${TW_LINKED_LIBRARIES} ${name} CACHE INTERNAL "")
endfunction()

# One test program per folder under tests/, labelled by that folder.
function(tw_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target test_${folder})
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TW_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    TW_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${folder} TIMEOUT 300
    ENVIRONMENT "TZ=UTC;LC_ALL=C;ALSOFT_DRIVERS=null;SDL_VIDEODRIVER=dummy;SDL_RENDER_DRIVER=software")
endfunction()
