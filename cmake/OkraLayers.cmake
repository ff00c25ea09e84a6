# The emulator library as one static library per layer. Each layer is one folder of src/,
# numbered bottom to top (src/1_host ... src/8_app), so that a listing of src/ reads in
# layer order. A layer links only the layer below it, and its sources see only the headers
# of their own folder and of the folders below it, so an include that climbs fails to
# build. tools/check_layers.py says the same before the compiler does.
file(GLOB OKRA_LAYER_FOLDERS LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src
  CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/[0-9]_*)
list(SORT OKRA_LAYER_FOLDERS)
set(OKRA_LAYERS)
foreach(folder ${OKRA_LAYER_FOLDERS})
  string(REGEX REPLACE "^[0-9]_" "" layer ${folder})
  list(APPEND OKRA_LAYERS ${layer})
  set(OKRA_LAYER_${layer}_FOLDER ${CMAKE_SOURCE_DIR}/src/${folder})
endforeach()

# The program's entry point stays out of the libraries.
set(OKRA_ENTRY_SOURCE ${CMAKE_SOURCE_DIR}/src/8_app/app/okra.cpp)

# okra_psid_driver_source(<suffix> <out var>): the SID player driver, assembled by xa65
# into an o65 image at build time, as a generated source of the machine layer.
find_program(XA_EXECUTABLE xa REQUIRED)
function(okra_psid_driver_source suffix out)
  set(src ${CMAKE_SOURCE_DIR}/src/4_machine/c64/psiddrv.a65)
  set(o65 ${CMAKE_CURRENT_BINARY_DIR}/generated${suffix}/psiddrv.o65)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/generated${suffix}/psid_driver_image.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated${suffix}
    COMMAND ${XA_EXECUTABLE} -R -G -bt 4096 -o ${o65} ${src}
    COMMAND ${CMAKE_COMMAND} -DIN=${o65} -DOUT=${cpp} -DNAME=psid_driver_image
      -DHEADER=c64/psid_driver.hpp -P ${CMAKE_SOURCE_DIR}/cmake/OkraEmbed.cmake
    DEPENDS ${src} ${CMAKE_SOURCE_DIR}/cmake/OkraEmbed.cmake VERBATIM)
  set(${out} ${cpp} PARENT_SCOPE)
endfunction()

# okra_add_layers(<suffix> [compile options...]): the layer libraries okra_<layer><suffix>
# and okra_lib<suffix>, an interface target with all of them for the program, the tests,
# the benchmarks and the fuzzers.
function(okra_add_layers suffix)
  set(below)
  foreach(layer ${OKRA_LAYERS})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${OKRA_LAYER_${layer}_FOLDER}/*.cpp)
    list(REMOVE_ITEM sources ${OKRA_ENTRY_SOURCE})
    set(target okra_${layer}${suffix})
    if(layer STREQUAL "machine")
      okra_psid_driver_source("${suffix}" driver)
      list(APPEND sources ${driver})
    endif()
    add_library(${target} STATIC ${sources})
    # PUBLIC, so that each layer above (and whatever links the top one) sees this folder too.
    target_include_directories(${target} PUBLIC ${OKRA_LAYER_${layer}_FOLDER})
    if(ARGN)
      target_compile_options(${target} PRIVATE ${ARGN})
    endif()
    if(below)
      target_link_libraries(${target} PUBLIC ${below})
    else()
      target_link_libraries(${target} PUBLIC ZLIB::ZLIB PNG::PNG JPEG::JPEG GIF::GIF
        PkgConfig::ALLEGRO ${MP3LAME_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
    endif()
    set(below ${target})
  endforeach()
  add_library(okra_lib${suffix} INTERFACE)
  # Each layer links the one below, so the top one brings in every layer, top to bottom,
  # each once: nothing calls a layer above its own.
  target_link_libraries(okra_lib${suffix} INTERFACE ${target})
endfunction()
