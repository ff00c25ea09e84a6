# The emulator library as one static library per layer. Layers, bottom to top; each one
# links only the layer below it, and its sources see only the headers of their own layer
# and the layers below (a view of src/ made of links), so an include that climbs fails
# to build. tools/check_layers.py says the same before the compiler does.
set(OKRA_LAYERS host core chips machine av storage ui app)
set(OKRA_LAYER_host_DIRS base platform/host)
set(OKRA_LAYER_core_DIRS core)
set(OKRA_LAYER_chips_DIRS chips)
set(OKRA_LAYER_machine_DIRS c64)
set(OKRA_LAYER_av_DIRS video sound)
set(OKRA_LAYER_storage_DIRS storage drive)
set(OKRA_LAYER_ui_DIRS platform monitor)
set(OKRA_LAYER_app_DIRS app)

# The program's entry point stays out of the libraries.
set(OKRA_ENTRY_SOURCE ${CMAKE_SOURCE_DIR}/src/app/okra.cpp)

# okra_layer_sources(<layer> <out var>): every .cpp below the layer's folders, new files
# included as they appear; src/platform/host/ belongs to the host layer alone.
function(okra_layer_sources layer out)
  set(sources)
  foreach(dir ${OKRA_LAYER_${layer}_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    if(dir STREQUAL "platform")
      list(FILTER found EXCLUDE REGEX "/src/platform/host/")
    endif()
    list(APPEND sources ${found})
  endforeach()
  list(REMOVE_ITEM sources ${OKRA_ENTRY_SOURCE})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The include view of each layer: <build>/layers/<layer>/ holding links to the folders of
# that layer and of every layer below it.
set(OKRA_VIEW_ROOT ${CMAKE_BINARY_DIR}/layers)
set(visible)
foreach(layer ${OKRA_LAYERS})
  list(APPEND visible ${OKRA_LAYER_${layer}_DIRS})
  set(view ${OKRA_VIEW_ROOT}/${layer})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(dir ${visible})
    # platform/host below the ui layer; the whole of platform from the ui layer up.
    if(dir STREQUAL "platform/host" AND "platform" IN_LIST visible)
      continue()
    endif()
    get_filename_component(parent ${view}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${dir} ${view}/${dir} SYMBOLIC)
  endforeach()
endforeach()

# okra_psid_driver_source(<suffix> <out var>): the SID player driver, assembled by xa65
# into an o65 image at build time, as a generated source of the machine layer.
find_program(XA_EXECUTABLE xa REQUIRED)
function(okra_psid_driver_source suffix out)
  set(src ${CMAKE_SOURCE_DIR}/src/c64/psiddrv.a65)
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
    okra_layer_sources(${layer} sources)
    set(target okra_${layer}${suffix})
    if(layer STREQUAL "machine")
      okra_psid_driver_source("${suffix}" driver)
      list(APPEND sources ${driver})
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${OKRA_VIEW_ROOT}/${layer})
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
  target_include_directories(okra_lib${suffix} INTERFACE ${CMAKE_SOURCE_DIR}/src)
  # Each layer links the one below, so the top one brings in every layer, top to bottom,
  # each once: nothing calls a layer above its own.
  target_link_libraries(okra_lib${suffix} INTERFACE ${target})
endfunction()
