# Helpers shared by every folder's CMakeLists.txt.
#
# kv_module(<target> [DEPS ...] [EXCLUDE file ...])
#   A static library of every *.cpp / *.c directly in the calling folder
#   (not in tests/), public include root at the repository top so code
#   includes "raw/raf_reader.h" style paths. Files named *.levels.cpp are
#   compiled once per processor level (PRIM_LEVEL 0 to 4, at -O3); see
#   primitives/dispatch/prim_levels.h. The build checks the symbols of
#   those objects as soon as they are compiled (cmake/check_level_symbols.sh),
#   before the library is made.
# kv_add_tests(<name> [LIBS ...] [SOURCES ...])
#   (every test program also links kv_test_support, tests/support)
#   One GoogleTest executable of tests/*_test.cpp in the calling folder,
#   built with KV_TESTS.
# kv_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir])
#   A libFuzzer target, built only with KV_FUZZ; ctest runs it for
#   KV_FUZZ_SECONDS over its corpus.
# kv_add_bench(<name> SOURCES ... [LIBS ...])
#   A Google Benchmark executable, built with KV_BENCH.
# kv_install_program(<target>)
#   Installs the program into bin/, where it finds libcorlanedec.so in
#   ../lib beside bin/.
# kv_wx_library(<name> <component> ...)
#   The wx libraries of those components as one interface target kv_<name>
#   (alias kv::<name>), so modules just link it.

# KV_WERROR: every warning of the project's own code fails the build.
#   ./test.sh turns it on for each of its builds, so the tested builds stay
#   warning-free. Off by default, so a build with other flags or a newer
#   compiler than the tests use (a packager's, ./run.sh's) is not stopped by
#   a warning no one has looked at yet. Headers outside the tree
#   (GoogleTest, Google Benchmark, LibRaw, wx) come in as system headers and
#   give no warnings.

option(KV_WERROR "Treat compiler warnings in the project's code as errors" OFF)
if(KV_WERROR)
  add_compile_options(-Werror)
endif()

function(kv_module target)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  file(GLOB level_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.levels.cpp)
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM level_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(level_srcs)
    list(REMOVE_ITEM srcs ${level_srcs})
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} Threads::Threads)
    # One object library per level: the same sources, PRIM_LEVEL telling
    # them which namespace and instruction set they are. The instruction set
    # itself is switched on inside the files (prim_levels.h), never on the
    # command line, so inline code from headers stays base-level.
    foreach(level RANGE 0 4)
      set(lib ${target}_l${level})
      add_library(${lib} OBJECT ${level_srcs})
      target_include_directories(${lib} PRIVATE ${PROJECT_SOURCE_DIR})
      target_compile_definitions(${lib} PRIVATE PRIM_LEVEL=${level})
      target_compile_options(${lib} PRIVATE -O3)
      # Include paths and definitions of the dependencies, not their objects.
      foreach(dep IN LISTS A_DEPS)
        if(TARGET ${dep})
          target_include_directories(${lib} PRIVATE
            $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
        endif()
      endforeach()
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
      # Levels 1 to 4 define code in their own namespace only, no writable
      # data, and call no dispatcher (cmake/check_level_symbols.sh); the
      # checks are added by kv_add_level_symbol_checks once every module's
      # objects are known.
      set_property(GLOBAL APPEND PROPERTY KV_LEVEL${level}_LIBS ${lib})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY KV_LEVEL_MODULES ${target})
  elseif(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# One build step per level object library of levels 1 to 4
# (cmake/check_level_symbols.sh), each also given the level's objects of
# every module, where the dispatched routines have their per-level
# implementations. Every module with level code waits for the checks, so a
# build of anything that links level code fails at once when an object
# breaks the rule. Called once, after every folder. Sanitizer builds add
# instrumentation functions of their own, so the check runs without.
function(kv_add_level_symbol_checks)
  if(KV_SANITIZE OR KV_TSAN OR KV_FUZZ)
    return()
  endif()
  set(stamps "")
  set(level_libs "")
  foreach(level RANGE 1 4)
    get_property(libs GLOBAL PROPERTY KV_LEVEL${level}_LIBS)
    set(all "")
    foreach(lib IN LISTS libs)
      list(APPEND all "$<TARGET_OBJECTS:${lib}>")
    endforeach()
    foreach(lib IN LISTS libs)
      set(stamp ${PROJECT_BINARY_DIR}/level_symbols/${lib}.checked)
      add_custom_command(OUTPUT ${stamp}
        COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_level_symbols.sh
          ${CMAKE_OBJDUMP} ${level} "$<TARGET_OBJECTS:${lib}>" "${all}"
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/check_level_symbols.sh ${all}
        COMMENT "Checking the symbols of ${lib}"
        VERBATIM)
      list(APPEND stamps ${stamp})
    endforeach()
    list(APPEND level_libs ${libs})
  endforeach()
  add_custom_target(kv_level_symbols ALL DEPENDS ${stamps})
  add_dependencies(kv_level_symbols ${level_libs})
  get_property(modules GLOBAL PROPERTY KV_LEVEL_MODULES)
  foreach(module IN LISTS modules)
    add_dependencies(${module} kv_level_symbols)
  endforeach()
endfunction()

function(kv_add_tests name)
  if(NOT KV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT srcs AND NOT A_SOURCES)
    return()
  endif()
  add_executable(${name} ${srcs} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} kv_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # The trees are known at compile time, so a test finds them however it is
  # run; it writes only in a temporary folder of its own (tests/support).
  target_compile_definitions(${name} PRIVATE
    KV_SOURCE_ROOT="${PROJECT_SOURCE_DIR}" KV_BUILD_ROOT="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
endfunction()

function(kv_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "LIBS;SOURCES" ${ARGN})
  if(NOT KV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET kv_fuzzers)
    add_custom_target(kv_fuzzers)
  endif()
  add_dependencies(kv_fuzzers ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(seed "")
  if(A_CORPUS)
    set(seed ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  endif()
  add_test(NAME fuzz_${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${KV_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 '${work}' ${seed}")
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 900)
endfunction()

function(kv_add_bench name)
  if(NOT KV_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# A program that install(TARGETS) installs gets its search path (RUNPATH)
# rewritten in place at install time, and for that CMake pads the build
# tree's search path with ':' up to the installed one's length, always at
# least one: empty entries, which the loader reads as the working folder, so
# the program as built would load libraries from wherever it is started. The
# program is therefore installed as a file, and the copy's search path set to
# $ORIGIN/../lib after it; the build tree keeps CMake's plain absolute one
# (<build>/corlanedec), which has room for it (any build folder path of three
# characters or more).
function(kv_install_program target)
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION bin)
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${target}>\"
    NEW_RPATH [[\$ORIGIN/../lib]])")
endfunction()

function(kv_wx_library name)
  find_package(wxWidgets REQUIRED COMPONENTS ${ARGN})
  add_library(kv_${name} INTERFACE)
  target_include_directories(kv_${name} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(kv_${name} INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(kv_${name} INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(kv_${name} INTERFACE ${wxWidgets_LIBRARIES})
  add_library(kv::${name} ALIAS kv_${name})
endfunction()
