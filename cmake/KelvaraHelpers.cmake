# kelvara_library(<name> DIR <dir> [PUBLIC_LIBS ...])
# One static library per source folder, from every .cpp and .qrc directly in it.
# Headers are included as "folder/File.h" relative to src/.
function(kelvara_library name)
  cmake_parse_arguments(K "" "DIR" "PUBLIC_LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${K_DIR}/*.cpp ${K_DIR}/*.h ${K_DIR}/*.qrc)
  if(NOT _srcs MATCHES "\\.cpp")
    # A folder whose code has not been written yet still forms a (empty) library.
    set(_empty ${PROJECT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_empty} "// no sources yet\n")
    list(APPEND _srcs ${_empty})
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${K_PUBLIC_LIBS})
endfunction()

# kelvara_tests(<folder> LIBS ... [GUI | CORE])
# Every tests/<folder>/test_*.cpp becomes its own executable <folder>_<name>, so a
# change to one test file rebuilds one executable. Tests are labelled with the folder
# (ctest -L core). GUI tests get a main that creates a QApplication and run offscreen;
# CORE tests get one with a QCoreApplication, and the build refuses them (and what they
# link) any Qt module but Core and Test (kelvara_check_qt_core_only).
function(kelvara_tests folder)
  cmake_parse_arguments(K "GUI;CORE" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  set(_pch_from "")
  foreach(_t IN LISTS _tests)
    get_filename_component(_n ${_t} NAME_WE)
    string(REGEX REPLACE "^test_" "" _n ${_n})
    set(_exe ${folder}_${_n})
    add_executable(${_exe} ${_t})
    set_target_properties(${_exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    kelvara_moc_only_if_needed(${_exe} ${_t})
    target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${_exe} PRIVATE
      KELVARA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
      KELVARA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KELVARA_BIN_DIR="${KELVARA_BIN_DIR}")
    if(K_GUI)
      target_link_libraries(${_exe} PRIVATE ${K_LIBS} kelvara_qt_test_main GTest::gtest Qt6::Test)
    elseif(K_CORE)
      target_link_libraries(${_exe} PRIVATE ${K_LIBS} kelvara_qt_core_test_main GTest::gtest Qt6::Test)
      kelvara_check_qt_core_only(${_exe})
    else()
      target_link_libraries(${_exe} PRIVATE ${K_LIBS} GTest::gtest_main GTest::gmock)
    endif()
    # With KELVARA_PCH the folder's first test precompiles GoogleTest and the Qt modules its
    # kind uses; the others of the folder (same flags by construction) reuse that header.
    if(KELVARA_PCH)
      if(NOT _pch_from)
        set(_pch_from ${_exe})
        if(K_GUI)
          target_precompile_headers(${_exe} PRIVATE <gtest/gtest.h> <QtWidgets> <QtTest>)
        elseif(K_CORE)
          target_precompile_headers(${_exe} PRIVATE <gtest/gtest.h> <QtCore> <QtTest>)
        else()
          target_precompile_headers(${_exe} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <filesystem> <string>
                                                    <vector>)
        endif()
      else()
        target_precompile_headers(${_exe} REUSE_FROM ${_pch_from})
      endif()
    endif()
    gtest_discover_tests(${_exe}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${folder}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${PROJECT_BINARY_DIR}/xdg-runtime"
                 TIMEOUT 300)
  endforeach()
endfunction()

# Third-party libraries that come through pkg-config.
macro(kelvara_find_pkg var module)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
endmacro()

# kelvara_check_qt_core_only(<target>...)
# The meter link, remote and the command-line tool promise Qt Core only (headless use, a
# smaller tool). Fails the configuration when a target reaches Qt Gui, Widgets or any other
# Qt module but Core and Test through what it links, directly or through other targets, so
# that the promise is checked by every build, not only by the include check. A caller may
# set KELVARA_QT_ALSO_ALLOWED to "|Module|..." to allow more modules for the targets it names.
function(kelvara_check_qt_core_only)
  foreach(_t IN LISTS ARGN)
    set(_seen "")
    set(_todo ${_t})
    while(_todo)
      list(POP_FRONT _todo _cur)
      if(_cur IN_LIST _seen OR NOT TARGET ${_cur})
        continue()
      endif()
      list(APPEND _seen ${_cur})
      get_target_property(_alias ${_cur} ALIASED_TARGET)
      if(_alias)
        list(APPEND _todo ${_alias})
        continue()
      endif()
      if(_cur MATCHES "^Qt6::(.*)$" AND NOT CMAKE_MATCH_1 MATCHES "^(Core|Test|Platform|GlobalConfig|CorePrivate${KELVARA_QT_ALSO_ALLOWED})$")
        message(FATAL_ERROR "${_t} must use Qt Core only, but reaches ${_cur}")
      endif()
      set(_links "")
      get_target_property(_type ${_cur} TYPE)
      if(NOT _type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(_direct ${_cur} LINK_LIBRARIES)
        if(_direct)
          list(APPEND _links ${_direct})
        endif()
      endif()
      get_target_property(_iface ${_cur} INTERFACE_LINK_LIBRARIES)
      if(_iface)
        list(APPEND _links ${_iface})
      endif()
      foreach(_l IN LISTS _links)
        # $<LINK_ONLY:X> and similar wrappers: what they name is linked all the same.
        string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" _l "${_l}")
        list(APPEND _todo ${_l})
      endforeach()
    endwhile()
  endforeach()
endfunction()

# kelvara_moc_only_if_needed(<target> <source>)
# A test or benchmark is one .cpp; most declare no QObject class of their own (the classes
# they use are moc'ed in their libraries). Those skip AUTOMOC: its scan and the empty
# mocs_compilation unit cost every such target a step of each build.
function(kelvara_moc_only_if_needed target source)
  file(STRINGS ${source} _moc_lines REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include \"[^\"]*\\.moc\"")
  if(NOT _moc_lines)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
endfunction()
