# velquist_engine_library(name dir DEPS ...): a static library of every .cpp
# in dir and its subfolders (olm/zip, the archive's ZIP layer, is part of the
# olm library). Headers are included as "core/KVFileSystem.h",
# "olm/zip/OLMFileProxy.h" etc.
function(velquist_engine_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  if(NOT sources)
    # An empty directory still gives a linkable target.
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(velquist_${name} STATIC ${sources})
  target_include_directories(velquist_${name} PUBLIC ${CMAKE_SOURCE_DIR}/Common/CommonLib)
  target_link_libraries(velquist_${name} PUBLIC ${ARG_DEPS})
  target_compile_definitions(velquist_${name} PUBLIC
    VELQUIST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELQUIST_VERSION="${PROJECT_VERSION}")
endfunction()

# velquist_test_directory(subdir lib): tests/<subdir>/*.cpp, one program each.
# Files named *_support.cpp are shared helpers linked into every program there
# and in the folders below it (tests/olm/zip uses tests/olm's), whose headers
# are found by name too.
function(velquist_test_directory subdir lib)
  set(dir ${CMAKE_SOURCE_DIR}/tests/${subdir})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(support "")
  set(support_dirs "")
  set(walk ${subdir})
  while(walk)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${walk}/*_support.cpp)
    list(APPEND support ${found})
    list(APPEND support_dirs ${CMAKE_SOURCE_DIR}/tests/${walk})
    get_filename_component(walk ${walk} DIRECTORY)
  endwhile()
  if(support)
    list(REMOVE_ITEM tests ${support})
  endif()
  string(REPLACE "-" "_" prefix ${subdir})
  string(REPLACE "/" "_" prefix ${prefix})
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${prefix}_${stem})
    add_executable(${target} ${src} ${support})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${support_dirs})
    target_link_libraries(${target} PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      VELQUIST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VELQUIST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES LABELS ${subdir} TIMEOUT 600)
  endforeach()
endfunction()

find_package(GTest REQUIRED)
