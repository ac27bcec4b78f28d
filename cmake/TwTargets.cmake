# One static library per subsystem folder; sources are picked up by glob so that
# adding a file needs no edit here.
#
# Layering: a library sees only its own folder and the folders of the project
# libraries it declares (and theirs, transitively). Each library gets an include
# folder of its own in the build tree holding links to exactly those folders, so an
# include of a higher library's header does not compile. The graph is listed in
# src/README.md.
set(TW_LINKED_LIBRARIES "" CACHE INTERNAL "")

# Unity builds: each library's and test program's sources are compiled in batches, one
# translation unit per batch, so the standard library and the project's common headers are
# parsed once per batch instead of once per file. Names at file scope, in anonymous namespaces
# too, must therefore be unique within a folder; a file that clashes with another is listed in
# TW_UNITY_ALONE below and compiled on its own. -DTW_UNITY=OFF compiles every file on its own.
# Test code is compiled without optimisation: it builds about three times faster, and the code
# under test is in the libraries, which keep the build type's optimisation. Line tables (-g1)
# are enough for its backtraces; a Debug build gives it full debug information.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(TW_TEST_CODE_OPTIONS -O0)
else()
  set(TW_TEST_CODE_OPTIONS -O0 -g1)
endif()

option(TW_UNITY "Compile each library and test program in unity batches" ON)
set(TW_UNITY_BATCH 16 CACHE STRING "Source files per unity batch")
# Files (relative to the source root) that reuse a file-scope name of another file in their folder,
# or include a header whose macros would reach the files after them (Xlib's None, Bool, Status).
set(TW_UNITY_ALONE
  src/platform/DisplayLoss.cpp
  src/app/SingleInstance.cpp src/runtime/RuntimeInput.cpp src/scenegraph/IDataFileNode.cpp tests/scenegraph/DataFileNodeTest.cpp tests/visuals/ShapeNodeTest.cpp
  src/foundation/EncipheredConfigFile.cpp src/foundation/ManifestFile.cpp src/foundation/NameAtom.cpp
  src/foundation/RegistryConfigFile.cpp src/foundation/SQLiteDB.cpp src/foundation/TextNumbers.cpp
  src/foundation/ThreadFixupMap.cpp src/foundation/ThreadManager.cpp
  src/assets/ASTee.cpp
  src/app/AppSequencer.cpp src/app/IAppFramework.cpp src/app/MainWindow.cpp src/app/FirewallCheck.cpp
  src/app/WindowsKey.cpp
  src/scenegraph/IPinPackage.cpp
  src/runtime/RuntimeCommands.cpp src/runtime/RuntimePause.cpp src/runtime/RuntimeScenes.cpp
  tests/foundation/PasswordHashTest.cpp tests/foundation/PathTest.cpp tests/foundation/ThreadMessageTest.cpp
  tests/foundation/VariantTest.cpp
  tests/wire/RequestTest.cpp
  tests/assets/LocalStoreTest.cpp
  tests/scenegraph/NodeRefTest.cpp
  tests/runtime/ToolsTest.cpp
  tests/ovo/CollectionTest.cpp tests/ovo/ExecutionTest.cpp tests/ovo/InterpreterTest.cpp
  tests/ovo/NativeInterfaceTest.cpp
  tests/graphics/PaletteImageTest.cpp tests/graphics/UpdateStrategyTest.cpp
  tests/app/SequencerTest.cpp tests/app/WindowMessagesTest.cpp tests/app/LoginSceneTest.cpp
)
function(tw_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${TW_UNITY} UNITY_BUILD_BATCH_SIZE ${TW_UNITY_BATCH})
  if(NOT TW_UNITY)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A type in an anonymous namespace of an included .cpp file is not "the main file's" for gcc.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  # The target's own folder: tools/CMakeLists.txt calls this for targets of its subfolders.
  get_target_property(target_dir ${target} SOURCE_DIR)
  foreach(file ${TW_UNITY_ALONE})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${file})
      get_filename_component(dir ${CMAKE_SOURCE_DIR}/${file} DIRECTORY)
      if(dir STREQUAL target_dir)
        set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# The folders a library may include from: its own and those of its project dependencies.
function(tw_visible_folders out name deps)
  string(REGEX REPLACE "^tw_" "" own ${name})
  set(folders ${own})
  foreach(dep ${deps})
    if(dep MATCHES "^tw_")
      get_property(dep_folders GLOBAL PROPERTY TW_FOLDERS_${dep})
      if(NOT dep_folders)
        message(FATAL_ERROR "${name} depends on ${dep}, which is not defined before it (libraries are added in layer order)")
      endif()
      list(APPEND folders ${dep_folders})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

function(tw_include_folder out name folders)
  set(dir ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(folder ${folders})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${dir}/${folder} SYMBOLIC)
  endforeach()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

function(tw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  tw_visible_folders(folders ${name} "${ARG_DEPS}")
  set_property(GLOBAL PROPERTY TW_FOLDERS_${name} ${folders})
  tw_include_folder(include_dir ${name} "${folders}")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${include_dir})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${TW_PROJECT_WARNINGS})
  tw_unity(${name})
  set(TW_LINKED_LIBRARIES ${TW_LINKED_LIBRARIES} ${name} CACHE INTERNAL "")
endfunction()

# TW_TEST_PROPERTIES, what every test of the suite has, and tw_discover_tests.
include(${CMAKE_CURRENT_LIST_DIR}/TwDiscoverTests.cmake)

# One test program per folder under tests/, labelled by that folder. It sees the
# folders of the libraries it tests and tests/ (for tests/support).
#
# PCH: headers most of the folder's tests include, compiled once for the program
# (GoogleTest and the standard library always) when unity batches are off.
function(tw_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;PCH" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target test_${folder})
  add_executable(${target} ${srcs})
  tw_unity(${target})
  if(NOT TW_UNITY)
    # In unity batches GoogleTest is parsed once per batch: a precompiled header costs more
    # to build and load than it saves there.
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <algorithm> <functional> <map> <memory> <string>
      <vector> ${ARG_PCH})
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock tw_test_main)
  target_compile_options(${target} PRIVATE ${TW_PROJECT_WARNINGS} ${TW_TEST_CODE_OPTIONS})
  target_compile_definitions(${target} PRIVATE
    TW_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    TW_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  set(labels ${folder})
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  # The tests' environment goes through env as the launcher, so the listing of the cases has it too.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;TZ=UTC;LC_ALL=C;ALSOFT_DRIVERS=null;SDL_VIDEODRIVER=dummy;SDL_RENDER_DRIVER=software")
  # Tests named <Suite>Child.DISABLED_* are the bodies of child processes that their
  # parent tests start and kill; they never run on their own.
  tw_discover_tests(${target} TEST_FILTER "-*Child.DISABLED_*" PROPERTIES LABELS "${labels}")
endfunction()
