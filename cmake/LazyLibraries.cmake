# Shared libraries that load on first use instead of at exec.
#
#   tessivane_lazy_libraries(TARGET NAME SetName PACKAGE PkgConfig::X
#       [LIBRARIES path...] [EAGER regex])
#
# Makes an interface target TARGET for code that calls the package: its
# headers, and for its libraries (LIBRARIES, default the package's own) a
# static library of stand-in functions whose first call loads the set with
# dlopen (foundation/LazyLibraries.h; code calls
# foundation::loadLibraries("SetName") before it starts using the set, to
# report a missing library). Libraries whose file name matches EAGER link as
# usual (those the JavaScript engine loads anyway). With
# TESSIVANE_LAZY_LIBRARIES off, or off x86-64, TARGET links the package as usual.

# Sanitizer builds link the libraries as usual: the sanitizers' own
# interceptors and UBSan's type checks need the real symbols at load.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT TESSIVANE_SANITIZE)
  option(TESSIVANE_LAZY_LIBRARIES "Load the media, drawing and vision libraries on first use" ON)
else()
  set(TESSIVANE_LAZY_LIBRARIES OFF)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TESSIVANE_LAZY_STUBS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/lazy_library_stubs.py)

function(tessivane_lazy_libraries target)
  cmake_parse_arguments(L "" "NAME;PACKAGE;EAGER" "LIBRARIES" ${ARGN})
  add_library(${target} INTERFACE)
  if(NOT TESSIVANE_LAZY_LIBRARIES)
    target_link_libraries(${target} INTERFACE ${L_PACKAGE} ${L_LIBRARIES})
    return()
  endif()
  if(L_PACKAGE)
    # Read now: the package's target is visible in this folder only.
    get_target_property(includes ${L_PACKAGE} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(options ${L_PACKAGE} INTERFACE_COMPILE_OPTIONS)
    if(includes)
      target_include_directories(${target} SYSTEM INTERFACE ${includes})
    endif()
    if(options)
      target_compile_options(${target} INTERFACE ${options})
    endif()
    if(NOT L_LIBRARIES)
      get_target_property(L_LIBRARIES ${L_PACKAGE} INTERFACE_LINK_LIBRARIES)
    endif()
  endif()
  set(lazy)
  foreach(library ${L_LIBRARIES})
    get_filename_component(file ${library} NAME)
    if(NOT IS_ABSOLUTE ${library} OR (L_EAGER AND file MATCHES "${L_EAGER}"))
      target_link_libraries(${target} INTERFACE ${library})
    else()
      list(APPEND lazy ${library})
    endif()
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/generated/lazy)
  set(stubs ${dir}/${target}.S)
  set(names ${dir}/${target}.cpp)
  add_custom_command(OUTPUT ${stubs} ${names}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND Python3::Interpreter ${TESSIVANE_LAZY_STUBS_SCRIPT} ${L_NAME} tessivane_lazy_${target} ${stubs} ${names} ${lazy}
    DEPENDS ${TESSIVANE_LAZY_STUBS_SCRIPT} ${lazy}
    COMMENT "Stand-ins for ${L_NAME}, loaded on first use")
  add_library(${target}_stubs STATIC ${stubs} ${names})
  set_source_files_properties(${stubs} PROPERTIES LANGUAGE ASM)
  target_link_libraries(${target}_stubs PUBLIC foundation)
  target_link_libraries(${target} INTERFACE ${target}_stubs)
endfunction()
