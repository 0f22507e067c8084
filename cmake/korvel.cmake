# Helpers shared by every folder's CMakeLists.txt.

# korvel_library(<target> [SHARED] DIR <folder> [LIBS <libs...>] [PRIVATE_LIBS <libs...>])
# A library built from every .cpp directly in DIR (tests/ and sub-folders excluded),
# with the project root as include root so headers are included as "platform/db/database.h".
#
# Inside platform/ and common/ (KORVEL_IN_BASE set) the sources join the one shared base
# library libkorvel.so instead, and <target> names that library for its dependants: the
# program, every component library and every test load the same single copy of the shared
# code (one registry of open databases, one set of globals). PRIVATE_LIBS are linked without
# passing their headers on to dependants.
function(korvel_library target)
  cmake_parse_arguments(K "SHARED" "DIR" "LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT K_DIR)
    set(K_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${K_DIR}/*.cpp ${K_DIR}/*.c)
  if(KORVEL_IN_BASE)
    set_property(GLOBAL APPEND PROPERTY KORVEL_BASE_SOURCES ${srcs})
    set_property(GLOBAL APPEND PROPERTY KORVEL_BASE_PRIVATE_LIBS ${K_PRIVATE_LIBS})
    foreach(lib ${K_LIBS})
      if(NOT lib MATCHES "^korvel_")
        set_property(GLOBAL APPEND PROPERTY KORVEL_BASE_LIBS ${lib})
      endif()
    endforeach()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE korvel_base)
    return()
  endif()
  if(NOT srcs)
    # Nothing built yet: an interface target, so that dependants can already name it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    if(K_LIBS)
      target_link_libraries(${target} INTERFACE ${K_LIBS})
    endif()
    return()
  endif()
  if(K_SHARED)
    add_library(${target} SHARED ${srcs})
    # A component library loads the shared base library like the program does; what else it
    # links statically stays private to it, so that it never binds to (and destroys twice)
    # another library's or the program's copy.
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(K_LIBS)
    target_link_libraries(${target} PUBLIC ${K_LIBS})
  endif()
  if(K_PRIVATE_LIBS)
    target_link_libraries(${target} PRIVATE ${K_PRIVATE_LIBS})
  endif()
endfunction()

# korvel_base_library()
# The shared base library libkorvel.so from the sources that platform/ and common/ gave
# korvel_library; called once, after both folders.
function(korvel_base_library)
  get_property(srcs GLOBAL PROPERTY KORVEL_BASE_SOURCES)
  get_property(libs GLOBAL PROPERTY KORVEL_BASE_LIBS)
  list(REMOVE_DUPLICATES libs)
  add_library(korvel_base SHARED ${srcs})
  set_target_properties(korvel_base PROPERTIES OUTPUT_NAME korvel)
  target_include_directories(korvel_base PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(korvel_base PUBLIC ${libs})
  get_property(private_libs GLOBAL PROPERTY KORVEL_BASE_PRIVATE_LIBS)
  if(private_libs)
    target_link_libraries(korvel_base PRIVATE ${private_libs})
  endif()
endfunction()

# korvel_tests(<target> DIR <folder> [COST <seconds>] LIBS <libs...>)
# One GoogleTest executable from every .cpp in DIR, registered with CTest. Tests run with
# an offscreen Qt platform and a scratch HOME so they never touch the user's files. COST is what
# CTest orders a parallel run by before it has timed the tests itself (a fresh build, as on CI):
# the longest start first, so that they do not run alone at the end.
function(korvel_tests target)
  cmake_parse_arguments(K "" "DIR;COST" "LIBS" ${ARGN})
  if(NOT K_COST)
    set(K_COST 0)
  endif()
  if(NOT K_DIR)
    set(K_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${K_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${K_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # In an optimised build the tests' own code is built for a quick build (-Og, line tables
  # only), a third of the time at -O2 -g; the code under test keeps the build's flags.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og -g1>)
  target_compile_definitions(${target} PRIVATE
    KORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KORVEL_RUNTIME_DIR="${KORVEL_RUNTIME_DIR}")
  # Under the sanitizers a test whose leak check crashed inside LeakSanitizer runs once more.
  if(KORVEL_SANITIZE)
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/lsan_retry.sh)
  endif()
  # Tests are named as GoogleTest names them: a parameter printed as its bytes would name a
  # test by its padding, which changes from one listing to the next.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    PROPERTIES COST ${K_COST} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
    DISCOVERY_TIMEOUT 60)
endfunction()
