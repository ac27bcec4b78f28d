# The fuzz targets, shared by the fuzz build (fuzz/, clang and libFuzzer) and by the
# test build's replay of their corpora (tests/fuzz/): one list of sources and one
# set of include folders, so that a target the tests build is a target the fuzz
# build can build too. A new target needs only its fuzz/<name>_fuzz.cpp.
file(GLOB TW_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
set(TW_FUZZ_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/fuzz)

# A program of the fuzz target's source and the further sources given, linked with
# every library. The test helpers that targets include find their fixtures.
function(tw_fuzz_program target src)
  add_executable(${target} ${src} ${ARGN})
  target_include_directories(${target} PRIVATE ${TW_FUZZ_INCLUDE_DIRS})
  target_compile_definitions(${target} PRIVATE TW_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  target_link_libraries(${target} PRIVATE ${TW_LINKED_LIBRARIES})
endfunction()
